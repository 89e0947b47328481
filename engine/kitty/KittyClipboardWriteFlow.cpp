// Writes: "write" opens a transaction, "wdata" chunks and "walias" names fill it, an empty "wdata"
// commits it; then the user's permission (unless remembered) and the host's write, one reply.

#include <utility>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalDelegate.h"
#include "engine/kitty/KittyClipboardProtocol.h"

namespace pallux {

// Success sends nothing here: the single reply comes later, from a failure, the commit or the
// host's answer. The old write is dropped before the checks, so a refused "write" still ends the
// one before it.
void KittyClipboardProtocol::beginWrite(const KittyClipboardMetadata& metadata, bool hasPayload) {
    // A new write silences every older one, open or waiting for the user, and frees its data.
    ++serial_;
    transaction_.reset();
    releaseCommittedContents();
    auto t = terminal();
    if (!t) return;
    if (hasPayload || !metadata.mime.empty())
        return sendStatus(KittyClipboardOperation::write, KittyClipboardStatus::einval, metadata.id);
    if (!isAvailable(KittyClipboardPermissionDirection::write, metadata.location))
        return sendStatus(KittyClipboardOperation::write, KittyClipboardStatus::enosys, metadata.id);
    KittyClipboardWriteTransaction transaction;
    // The serial ties the later permission and host answers to this write; once serial_ moves on,
    // they no longer match and are ignored.
    transaction.serial = serial_;
    transaction.location = metadata.location;
    transaction.id = metadata.id;
    transaction.password = metadata.password;
    transaction.name = metadata.name;
    transaction.applyLimits(t->options());
    transaction_ = std::move(transaction);
}

// Type and payload together are a chunk, neither of them is the commit, and one without the other
// fails the write with einval. With no open transaction the packet is dropped without a reply, so
// the chunks still arriving after a failure cause no further answers.
void KittyClipboardProtocol::handleWriteData(const KittyClipboardMetadata& metadata,
                                             std::span<const uint8_t> payload, bool hasPayload) {
    if (!transaction_) return;
    KittyClipboardWriteTransaction transaction = std::move(*transaction_);
    // Moving out of an optional leaves it engaged, so the reset is needed to close the slot. Only
    // the success path puts the transaction back; each failure thereby ends the write.
    transaction_.reset();
    if (!metadata.mime.empty() && hasPayload) {
        if (const auto status = transaction.append(metadata.mime, payload)) return failWrite(transaction, *status);
        transaction_ = std::move(transaction);
        return;
    }
    if (metadata.mime.empty() && !hasPayload) {
        auto content = transaction.commit();
        if (!content) return failWrite(transaction, KittyClipboardStatus::einval);
        // The commit moved the decoded bytes into the content; the transaction still supplies the
        // id, serial and password.
        return commitWrite(transaction, std::move(*content));
    }
    failWrite(transaction, KittyClipboardStatus::einval);
}

// Follows the same take-out and put-back pattern as handleWriteData, but here both a target type
// and a payload are required.
void KittyClipboardProtocol::handleWriteAlias(const KittyClipboardMetadata& metadata,
                                              std::span<const uint8_t> payload, bool hasPayload) {
    if (!transaction_) return;
    KittyClipboardWriteTransaction transaction = std::move(*transaction_);
    transaction_.reset();
    if (!hasPayload || metadata.mime.empty()) return failWrite(transaction, KittyClipboardStatus::einval);
    if (const auto status = transaction.addAliases(metadata.mime, payload)) return failWrite(transaction, *status);
    transaction_ = std::move(transaction);
}

void KittyClipboardProtocol::abortWrite(KittyClipboardStatus status) {
    if (!transaction_) return;
    KittyClipboardWriteTransaction transaction = std::move(*transaction_);
    transaction_.reset();
    failWrite(transaction, status);
}

// Takes the transaction as an argument because callers have already emptied transaction_; only its
// id is needed for the reply.
void KittyClipboardProtocol::failWrite(const KittyClipboardWriteTransaction& transaction,
                                       KittyClipboardStatus status) {
    ++serial_;
    sendStatus(KittyClipboardOperation::write, status, transaction.id);
}

void KittyClipboardProtocol::commitWrite(const KittyClipboardWriteTransaction& transaction,
                                         KittyClipboardWriteContent content) {
    // A remembered grant counts only when the write carries both a password and a name, though the
    // lookup itself uses the password, direction and location.
    const bool granted = !transaction.password.empty() && !transaction.name.empty() &&
                         grants_.contains(transaction.password, KittyClipboardPermissionDirection::write,
                                          transaction.location);
    auto t = terminal();
    auto delegate = t ? t->delegate() : nullptr;
    if (!delegate) return sendStatus(KittyClipboardOperation::write, KittyClipboardStatus::enosys, transaction.id);
    WriteWork work{
        .serial = transaction.serial,
        .location = transaction.location,
        .id = transaction.id,
        .password = transaction.password,
        .name = transaction.name,
        .mimeTypes = {},
    };
    // The permission request lists alias names after the real types: one type with two aliases
    // gives three entries.
    for (const auto& r : content.representations)
        work.mimeTypes.push_back(r.mimeType);
    for (const auto& a : content.aliases)
        work.mimeTypes.push_back(a.name);
    // The content is parked under its serial instead of travelling with the work item, so a newer
    // write can release it while the user is still deciding. It is moved only after the loops
    // above have read it.
    committedContents_.insert_or_assign(work.serial, std::move(content));
    onQueue([work = std::move(work), delegate = std::move(delegate), granted](KittyClipboardProtocol& self) {
        self.requestWritePermission(work, delegate, granted);
    });
}

void KittyClipboardProtocol::requestWritePermission(WriteWork work, DelegateHandle delegate, bool granted) {
    auto t = terminal();
    if (!t) return;
    if (granted) return performHostWrite(std::move(work), std::move(delegate));
    const KittyClipboardPermissionRequest request{
        .direction = KittyClipboardPermissionDirection::write,
        .location = work.location,
        .name = work.name,
        .mimeTypes = work.mimeTypes,
        .canRememberPassword = !work.password.empty() && !work.name.empty(),
    };
    // Runs when the user's answer comes back through onQueue. A denial goes through answerWrite,
    // which drops it if the write is outdated.
    auto answered = [work, delegate](KittyClipboardProtocol& self, KittyClipboardPermissionResult result) {
        const auto* allow = std::get_if<KittyClipboardPermissionResults::Allow>(&result);
        if (!allow) return self.answerWrite(work, KittyClipboardStatus::eperm);
        auto t = self.terminal();
        if (!t) return;
        // A newer write, a reset or a loss of access released the content: nothing to perform.
        const bool current = t->terminalLock().withLock([&] {
            if (work.serial != self.serial_ || !self.committedContents_.contains(work.serial)) return false;
            if (allow->rememberPassword && !work.password.empty() && !work.name.empty())
                self.grants_.add(work.password, KittyClipboardPermissionDirection::write, work.location);
            return true;
        });
        if (current) self.performHostWrite(work, delegate);
    };
    // The callback holds the protocol alive until the delegate lets go of it; the terminal is
    // looked up again when the answer arrives and may be gone by then.
    const bool accepted = delegate->kittyClipboardRequestPermission(
        *t, request, [self = shared_from_this(), answered](KittyClipboardPermissionResult result) {
            self->onQueue([answered, result](KittyClipboardProtocol& s) { answered(s, result); });
        });
    if (!accepted) answerWrite(work, KittyClipboardStatus::eperm);
}

void KittyClipboardProtocol::performHostWrite(WriteWork work, DelegateHandle delegate) {
    auto t = terminal();
    if (!t) return;
    // The content is taken out under the lock, but the delegate is called after the lock is
    // released. Erasing the entry means one commit reaches the host at most once.
    std::optional<KittyClipboardWriteContent> content = t->terminalLock().withLock([&] {
        std::optional<KittyClipboardWriteContent> taken;
        if (work.serial != serial_) return taken;
        if (auto found = committedContents_.find(work.serial); found != committedContents_.end()) {
            taken = std::move(found->second);
            committedContents_.erase(found);
        }
        return taken;
    });
    if (!content) return;
    const bool accepted = delegate->kittyClipboardWrite(
        *t, work.location, *content, [self = shared_from_this(), work](KittyClipboardWriteResult result) {
            self->onQueue([work, result](KittyClipboardProtocol& s) { s.answerWrite(work, kittyClipboardStatus(result)); });
        });
    // A refusal by the host is answered at once. Should the callback still run later, the serial
    // has moved on and answerWrite ignores it.
    if (!accepted) answerWrite(work, KittyClipboardStatus::enosys);
}

// Keeps the rule of one reply per write: with serial 7 current, the first answer sends its status
// and moves serial_ to 8, so a second answer for 7 finds no match.
void KittyClipboardProtocol::answerWrite(const WriteWork& work, KittyClipboardStatus status) {
    auto t = terminal();
    if (!t) return;
    t->terminalLock().withLock([&] {
        if (work.serial != serial_) return;
        ++serial_;
        sendStatus(KittyClipboardOperation::write, status, work.id);
    });
}

} // namespace pallux
