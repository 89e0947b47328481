// Reads: a type listing, or the data of chosen MIME types, after the user's permission unless a
// paste token or a remembered grant stands for it.

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalDelegate.h"
#include "engine/kitty/KittyClipboardProtocol.h"
#include "platform/unicode/Utf8.h"

namespace pallux {

// State of one read, shared by the queued steps and the host callbacks. Each pending callback
// holds a pointer to it, so it lives until the last of them is gone.
struct KittyClipboardProtocol::ReadProgress {
    ReadWork work;
    // All host calls of one read go to the delegate it was accepted with.
    DelegateHandle delegate;
    // As the host names them, in the order the program asked.
    std::vector<std::string> selected;
    // May end up shorter than selected, since a type the host fails to supply adds no entry. That
    // is why each result carries its own type name.
    std::vector<KittyClipboardRepresentation> results;
};

// Checks the request and then queues the work, so no host callback is awaited here. A missing,
// undecodable or invalid payload is dropped without a reply; only an unavailable location is
// answered, with enosys.
void KittyClipboardProtocol::handleRead(const KittyClipboardMetadata& metadata, std::span<const uint8_t> payload,
                                        bool hasPayload) {
    if (!hasPayload || payload.empty()) return;
    const auto decoded = KittyClipboardBase64Decoder::decode(payload, readListLimit);
    if (!decoded) return;
    bool listing = false;
    bool invalid = false;
    std::vector<std::string> requested;
    // A lone "." asks for the listing and cannot be mixed with types: ". text/plain" sets listing
    // on the first word and invalid on the second. A repeated "." changes nothing.
    scanASCIIWords(*decoded, [&](std::span<const uint8_t> bytes) {
        const std::string word =
            platform::Utf8::encode(platform::Utf8::decode({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
        if (word == "." && requested.empty()) {
            listing = true;
            return true;
        }
        if (listing || !KittyClipboardMime::isValid(word)) {
            invalid = true;
            return false;
        }
        // Types are compared in lower case and kept once, at their first position: "Text/Plain
        // text/html text/plain" becomes text/plain, text/html.
        std::string lowered = kittyClipboardLowered(word);
        if (std::find(requested.begin(), requested.end(), lowered) == requested.end())
            requested.push_back(std::move(lowered));
        return true;
    });
    if (invalid || (!listing && requested.empty())) return;
    auto t = terminal();
    if (!t) return;
    auto delegate = t->delegate();
    if (!delegate) return;
    if (!isAvailable(KittyClipboardPermissionDirection::read, metadata.location)) {
        sendStatus(KittyClipboardOperation::read, KittyClipboardStatus::enosys, metadata.id);
        return;
    }

    auto read = std::make_shared<ReadProgress>();
    ReadWork& work = read->work;
    work.location = metadata.location;
    work.id = metadata.id;
    work.password = metadata.password;
    work.name = metadata.name;
    work.requested = std::move(requested);
    // A listing is never matched against a token, so its types come from the delegate and not from
    // a snapshot.
    if (!listing)
        work.snapshot = consumeToken(metadata.password, metadata.name, KittyClipboardPermissionDirection::read,
                                     metadata.location);
    // A snapshot or a remembered grant skips the permission question. The grant counts only if the
    // program gave both a password and a name, and unlike a snapshot it still has the data read
    // through the delegate.
    work.preauthorized = work.snapshot.has_value() ||
                         (!work.password.empty() && !work.name.empty() &&
                          grants_.contains(work.password, KittyClipboardPermissionDirection::read, work.location));
    // The ticket, not the id, identifies the pending entry when it is removed, because the id
    // comes from the program and two reads may carry the same one.
    work.ticket = ++nextReadTicket_;
    // Taken once here. Later steps compare it with the current generation and quietly stop when
    // the session has moved on.
    work.generation = sessionGeneration_;
    pendingReads_.emplace_back(work.ticket, work.id);
    read->delegate = std::move(delegate);
    onQueue([read](KittyClipboardProtocol& self) { self.enumerateForRead(read); });
}

// The result can be out of date as soon as the lock is released, so it only saves useless work.
// answerRead compares the generation again under the lock it sends with.
bool KittyClipboardProtocol::readIsCurrent(const ReadWork& work) {
    auto t = terminal();
    if (!t) return false;
    return t->terminalLock().withLock([&] { return work.generation == sessionGeneration_; });
}

void KittyClipboardProtocol::enumerateForRead(Read read) {
    if (!readIsCurrent(read->work)) return;
    if (read->work.snapshot) {
        // Copied out first, because read is moved away in the same call that passes the list.
        const auto available = read->work.snapshot->mimeTypes;
        selectForRead(std::move(read), available);
        return;
    }
    auto t = terminal();
    if (!t) return;
    const bool accepted = read->delegate->kittyClipboardAvailableMimeTypes(
        *t, read->work.location,
        [self = shared_from_this(), read](std::optional<std::vector<std::string>> available) {
            // The host's answer is put back on the queue, so the progress is changed only by
            // queued steps. The captured self keeps the protocol object alive until then.
            self->onQueue([read, available = std::move(available)](KittyClipboardProtocol& s) mutable {
                s.selectForRead(read, std::move(available));
            });
        });
    if (!accepted) finishRead(read->work, KittyClipboardStatus::enosys);
}

// Turns the available types into the ones to read. No list at all gives enosys, while an empty
// list is still a valid answer to a listing.
void KittyClipboardProtocol::selectForRead(Read read, std::optional<std::vector<std::string>> available) {
    if (!readIsCurrent(read->work)) return;
    if (!available) return finishRead(read->work, KittyClipboardStatus::enosys);
    // No requested types can only mean a listing, since handleRead turns away any other empty
    // request. It is answered without asking for permission.
    if (read->work.requested.empty()) {
        answerRead(read->work, KittyClipboardReplies::encodeMimeList(*available, std::nullopt, read->work.id,
                                                                     std::nullopt));
        return;
    }
    // Two offered names that differ in case only: the first is the one read.
    std::unordered_map<std::string, std::string> offered;
    for (const auto& name : *available)
        offered.try_emplace(kittyClipboardLowered(name), name);
    // Follows the program's order but keeps the host's spelling: a request for text/html with
    // Text/HTML on offer selects Text/HTML. Types not on offer are left out, and only a request
    // with no match at all fails.
    for (const auto& wanted : read->work.requested)
        if (auto found = offered.find(wanted); found != offered.end()) read->selected.push_back(found->second);
    if (read->selected.empty()) return finishRead(read->work, KittyClipboardStatus::enosys);
    if (read->work.preauthorized) return readRepresentation(0, std::move(read));
    requestReadPermission(std::move(read));
}

void KittyClipboardProtocol::requestReadPermission(Read read) {
    auto t = terminal();
    if (!t) return;
    const ReadWork& work = read->work;
    // Remembering is offered under the same condition that handleRead sets for using a grant, so
    // no grant is offered that could never apply.
    const KittyClipboardPermissionRequest request{
        .direction = KittyClipboardPermissionDirection::read,
        .location = work.location,
        .name = work.name,
        .mimeTypes = read->selected,
        .canRememberPassword = !work.password.empty() && !work.name.empty(),
    };
    auto answered = [read](KittyClipboardProtocol& self, KittyClipboardPermissionResult result) {
        const auto* allow = std::get_if<KittyClipboardPermissionResults::Allow>(&result);
        if (!allow) return self.finishRead(read->work, KittyClipboardStatus::eperm);
        auto t = self.terminal();
        if (!t) return;
        const ReadWork& work = read->work;
        // The generation check and the new grant share one lock, so an answer that arrives after
        // the session has changed cannot add a grant to the new one.
        const bool current = t->terminalLock().withLock([&] {
            if (work.generation != self.sessionGeneration_) return false;
            if (allow->rememberPassword && !work.password.empty() && !work.name.empty())
                self.grants_.add(work.password, KittyClipboardPermissionDirection::read, work.location);
            return true;
        });
        // Called after the lock is released, as readRepresentation takes it again.
        if (current) self.readRepresentation(0, read);
    };
    const bool accepted = read->delegate->kittyClipboardRequestPermission(
        *t, request, [self = shared_from_this(), answered](KittyClipboardPermissionResult result) {
            self->onQueue([answered, result](KittyClipboardProtocol& s) { answered(s, result); });
        });
    if (!accepted) finishRead(read->work, KittyClipboardStatus::eperm);
}

// Reads selected[index], and its completion calls this again with index + 1 until the end is
// reached. With three types of which the second fails, the call with index 3 replies with two
// results.
void KittyClipboardProtocol::readRepresentation(size_t index, Read read) {
    if (!readIsCurrent(read->work)) return;
    if (index == read->selected.size()) {
        if (read->results.empty()) return finishRead(read->work, KittyClipboardStatus::enosys);
        answerRead(read->work, KittyClipboardReplies::encodeReadSuccess(read->work.id, read->results));
        return;
    }
    auto t = terminal();
    if (!t) return;
    const std::string& mime = read->selected[index];
    // One type at a time: the next is asked for only once this one is answered.
    auto completion = [self = shared_from_this(), read, index](KittyClipboardReadResult result) {
        self->onQueue([read, index, result = std::move(result)](KittyClipboardProtocol& s) mutable {
            // Denied or busy ends the whole read and discards the data gathered so far. Any other
            // result without data just skips this type.
            if (auto* data = std::get_if<KittyClipboardReadResults::Data>(&result)) {
                read->results.push_back({read->selected[index], std::move(data->bytes)});
            } else if (std::holds_alternative<KittyClipboardReadResults::Denied>(result)) {
                return s.finishRead(read->work, KittyClipboardStatus::eperm);
            } else if (std::holds_alternative<KittyClipboardReadResults::Busy>(result)) {
                return s.finishRead(read->work, KittyClipboardStatus::ebusy);
            }
            s.readRepresentation(index + 1, read);
        });
    };
    bool accepted = false;
    if (read->work.snapshot) {
        // A snapshot with no read function leaves accepted false, and the read ends with enosys
        // below.
        if (read->work.snapshot->read) accepted = read->work.snapshot->read(mime, std::move(completion));
    } else {
        accepted = read->delegate->kittyClipboardRead(*t, read->work.location, mime, std::move(completion));
    }
    // A call that is not accepted ends the read at once, whereas an accepted one that yields no
    // data only skips its type.
    if (!accepted) finishRead(read->work, KittyClipboardStatus::enosys);
}

void KittyClipboardProtocol::finishRead(const ReadWork& work, KittyClipboardStatus status) {
    answerRead(work, KittyClipboardReplies::encodePacket(KittyClipboardOperation::read, status, work.id));
}

// Check, removal of the pending entry and sending happen under one lock, so a reply to an old
// session cannot slip into a new one. A stale read returns before touching pendingReads_.
void KittyClipboardProtocol::answerRead(const ReadWork& work, const std::vector<uint8_t>& bytes) {
    auto t = terminal();
    if (!t) return;
    t->terminalLock().withLock([&] {
        if (work.generation != sessionGeneration_) return;
        std::erase_if(pendingReads_, [&](const auto& entry) { return entry.first == work.ticket; });
        send(bytes);
    });
}

} // namespace pallux
