/*
 * Takes in clipboard requests, splits and parses them, and passes them to the read and write
 * flows, while keeping track of what the host currently allows. Each use of the terminal goes
 * through a weak reference that may turn out empty. Replies leave through the terminal's delegate,
 * and later steps go through a serial queue. Counters raised when state is dropped let late
 * answers be recognised as stale.
 */
#include "engine/kitty/KittyClipboardProtocol.h"

#include <algorithm>
#include <utility>

#include "engine/emulation/Terminal.h"
#include "engine/emulation/TerminalDelegate.h"
#include "platform/dispatch/SerialQueue.h"

namespace pallux {

namespace {

KittyClipboardCapabilities capabilitiesOf(Terminal& terminal) {
    auto delegate = terminal.delegate();
    return delegate ? delegate->kittyClipboardCapabilities(terminal) : KittyClipboardCapabilities::none;
}

constexpr KittyClipboardCapabilities fullStandardAccess =
    KittyClipboardCapabilities::standardRead | KittyClipboardCapabilities::standardWrite;

KittyClipboardCapabilities readCapability(KittyClipboardLocation location) {
    return location == KittyClipboardLocation::primary ? KittyClipboardCapabilities::primaryRead
                                                       : KittyClipboardCapabilities::standardRead;
}

} // namespace

KittyClipboardProtocol::KittyClipboardProtocol(std::weak_ptr<Terminal> terminal) : terminal_(std::move(terminal)) {
    if (auto t = terminal_.lock()) lastCapabilities_ = capabilitiesOf(*t);
}

KittyClipboardProtocol::~KittyClipboardProtocol() = default;

std::shared_ptr<Terminal> KittyClipboardProtocol::terminal() const {
    // The flag is tested before the weak reference, so once teardown has set it no step obtains
    // the terminal.
    if (terminalGone_.load(std::memory_order_acquire)) return nullptr;
    return terminal_.lock();
}

platform::SerialQueue& KittyClipboardProtocol::completionQueue() {
    // Made on first use: every pane has a handler, and a queue starts a thread of its own.
    std::lock_guard guard(queueMutex_);
    if (!completionQueue_) completionQueue_ = std::make_unique<platform::SerialQueue>("org.pallux.kitty-clipboard");
    return *completionQueue_;
}

bool KittyClipboardProtocol::hasCompletionQueue() {
    std::lock_guard guard(queueMutex_);
    return completionQueue_ != nullptr;
}

// The captured shared pointer keeps the handler alive until the step has run. shared_from_this
// requires that a shared_ptr already owns the handler, so this cannot be used from the constructor
// or destructor.
void KittyClipboardProtocol::onQueue(std::function<void(KittyClipboardProtocol&)> step) {
    completionQueue().async([self = shared_from_this(), step = std::move(step)] { step(*self); });
}

void KittyClipboardProtocol::send(std::span<const uint8_t> bytes) {
    auto t = terminal();
    if (!t || bytes.empty()) return;
    if (auto delegate = t->delegate()) delegate->send(*t, bytes);
}

void KittyClipboardProtocol::sendStatus(KittyClipboardOperation operation, KittyClipboardStatus status,
                                        const std::string& id) {
    send(KittyClipboardReplies::encodePacket(operation, status, id));
}

void KittyClipboardProtocol::handle(std::span<const uint8_t> payload) {
    // Only the first semicolon separates. "type=wdata" has no payload, whereas "type=write:id=a;"
    // has an empty one; the body is empty in both cases, so hasPayload carries the difference to
    // the flows.
    const auto separator = std::find(payload.begin(), payload.end(), uint8_t(';'));
    const bool hasPayload = separator != payload.end();
    const auto metadataBytes = payload.first(static_cast<size_t>(separator - payload.begin()));
    const auto body = hasPayload ? payload.subspan(metadataBytes.size() + 1) : std::span<const uint8_t>();
    const auto parsed = KittyClipboardMetadata::parse(metadataBytes);
    using Kind = KittyClipboardMetadata::ParseResult::Kind;
    const KittyClipboardMetadata& metadata = parsed.metadata;

    // Without readable syntax there is no request to answer, so the packet is dropped in silence.
    if (parsed.kind == Kind::invalidSyntax) return;
    if (parsed.kind == Kind::invalidValue) {
        switch (metadata.operation) {
        case KittyClipboardOperation::read:
            return;
        case KittyClipboardOperation::write:
            // Even a malformed write request ends the write before it: the open transaction and
            // the kept content go, and the raised serial makes a late host answer stale. The
            // refusal then names the new request's id.
            transaction_.reset();
            releaseCommittedContents();
            ++serial_;
            sendStatus(KittyClipboardOperation::write, KittyClipboardStatus::einval, metadata.id);
            return;
        case KittyClipboardOperation::wdata:
        case KittyClipboardOperation::walias:
            abortWrite(KittyClipboardStatus::einval);
            return;
        }
    }
    switch (metadata.operation) {
    case KittyClipboardOperation::read:
        handleRead(metadata, body, hasPayload);
        break;
    case KittyClipboardOperation::write:
        beginWrite(metadata, hasPayload);
        break;
    case KittyClipboardOperation::wdata:
        handleWriteData(metadata, body, hasPayload);
        break;
    case KittyClipboardOperation::walias:
        handleWriteAlias(metadata, body, hasPayload);
        break;
    }
}

bool KittyClipboardProtocol::isAvailable(KittyClipboardPermissionDirection direction,
                                         KittyClipboardLocation location) {
    auto t = terminal();
    if (!t) return false;
    const bool read = direction == KittyClipboardPermissionDirection::read;
    // The policy is checked first, so a direction it forbids never causes a call to the delegate.
    if (!contains(t->options().kittyClipboardPolicy, read ? KittyClipboardPolicy::read : KittyClipboardPolicy::write))
        return false;
    refreshCapabilities();
    const bool primary = location == KittyClipboardLocation::primary;
    const KittyClipboardCapabilities needed =
        read ? readCapability(location)
             : (primary ? KittyClipboardCapabilities::primaryWrite : KittyClipboardCapabilities::standardWrite);
    return contains(lastCapabilities_, needed);
}

bool KittyClipboardProtocol::refreshCapabilities() {
    auto t = terminal();
    if (!t) return false;
    const KittyClipboardCapabilities capabilities = capabilitiesOf(*t);
    if (capabilities == lastCapabilities_) return true;
    const bool hadFullAccess = contains(lastCapabilities_, fullStandardAccess);
    lastCapabilities_ = capabilities;
    // Runs on every change, even when full standard access stays the same. Losing only primary
    // read, for example, removes the primary tokens and ends at the comparison below.
    std::erase_if(tokens_, [&](const KittyClipboardPasteToken& token) {
        return !contains(capabilities, readCapability(token.location));
    });
    const bool hasFullAccess = contains(capabilities, fullStandardAccess);
    if (hadFullAccess == hasFullAccess) return true;
    if (hadFullAccess) {
        if (transaction_) {
            // The id is copied because the reset destroys the transaction that holds it.
            const std::string id = transaction_->id;
            transaction_.reset();
            ++serial_;
            sendStatus(KittyClipboardOperation::write, KittyClipboardStatus::enosys, id);
        }
        // The replies must go out before clear() empties pendingReads_. A write's refusal precedes
        // those of the reads.
        for (const auto& [ticket, id] : pendingReads_)
            sendStatus(KittyClipboardOperation::read, KittyClipboardStatus::enosys, id);
        clear();
    }
    // Turning paste events on again is the program's to decide, under the new access.
    t->disableKittyPasteEvents();
    return true;
}

void KittyClipboardProtocol::clear() {
    grants_.clear();
    tokens_.clear();
    transaction_.reset();
    releaseCommittedContents();
    pendingReads_.clear();
    ++serial_;
    ++sessionGeneration_;
}

void KittyClipboardProtocol::terminalDestroyed() {
    // Set before any cleanup, so a step already running on the queue finds no terminal when it
    // next asks for one.
    terminalGone_.store(true, std::memory_order_release);
    auto cleanup = [](KittyClipboardProtocol& self) {
        self.grants_.clear();
        self.tokens_.clear();
        self.pendingReads_.clear();
        self.transaction_.reset();
        self.releaseCommittedContents();
        ++self.sessionGeneration_;
    };
    // Without a queue no step can be running, so the state goes at once.
    bool queued = false;
    {
        std::lock_guard guard(queueMutex_);
        if (completionQueue_) {
            // A handler that nobody else holds any more cannot hand itself to the queue; its steps
            // are all over then, and the cleanup runs here.
            if (auto self = weak_from_this().lock()) {
                // On the serial queue the cleanup runs after the steps already queued and never
                // beside one, and the captured pointer keeps the handler until then.
                completionQueue_->async([self, cleanup] { cleanup(*self); });
                queued = true;
            }
        }
    }
    if (!queued) cleanup(*this);
}

} // namespace pallux
