// The view as host of the kitty clipboard protocol: it answers the terminal's clipboard handler
// from its own delegate where that has an answer, else from the system clipboards through
// QClipboard, always on the main thread; and it makes the snapshots that paste events announce.

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "engine/emulation/TerminalExtensions.h"
#include "engine/kitty/KittyClipboardWire.h"
#include "engine/view/KittyClipboardCatalog.h"
#include "engine/view/TerminalView.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Profiling.h"

namespace pallux {

namespace {

// The single bit that gates reading a location. The terminal-facing handlers test it before they
// queue anything, so a missing bit refuses the request without touching the delegate or the
// clipboard.
KittyClipboardCapabilities readCapability(KittyClipboardLocation location) {
    return location == KittyClipboardLocation::primary ? KittyClipboardCapabilities::primaryRead
                                                       : KittyClipboardCapabilities::standardRead;
}

KittyClipboardCapabilities writeCapability(KittyClipboardLocation location) {
    return location == KittyClipboardLocation::primary ? KittyClipboardCapabilities::primaryWrite
                                                       : KittyClipboardCapabilities::standardWrite;
}

// The clipboard of the location; none for the selection where the platform has none.
std::optional<QClipboard::Mode> clipboardMode(KittyClipboardLocation location) {
    // A mode is returned only when clipboard() was non-null, and the callers rely on that: they
    // dereference QGuiApplication::clipboard() without a second test.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return std::nullopt;
    if (location == KittyClipboardLocation::standard) return QClipboard::Clipboard;
    // Without a selection, the primary location lists no types, its reads end as Unavailable and
    // its writes as ioError. It never falls back to the standard clipboard, which would mix up the
    // two contents.
    if (!clipboard->supportsSelection()) return std::nullopt;
    return QClipboard::Selection;
}

// The clipboard's own answer for one MIME type, through the catalog of its current formats.
KittyClipboardReadResult readFromClipboard(TerminalView& view, KittyClipboardLocation location,
                                           const std::string& mimeType) {
    // The catalog is built afresh for each read, so the MIME name is matched against the formats
    // offered now. A format that goes away between the lookup and the fetch yields no data and
    // ends as Unavailable too.
    const KittyClipboardCatalog catalog(view.kittyPlatformTypeIdentifiers(location));
    if (const auto identifier = catalog.identifier(mimeType))
        if (auto data = view.kittyPlatformData(location, *identifier))
            return KittyClipboardReadResults::Data{std::move(*data)};
    return KittyClipboardReadResults::Unavailable{};
}

} // namespace

// Call this after the delegate or its capabilities change. The bridge gets the new set first and
// the protocol is refreshed second. Without a delegate the set is none, whatever the system
// clipboard could offer.
void TerminalView::refreshKittyClipboardCapabilities() {
    kittyClipboardBridge_.setCapabilities(terminalDelegate_ ? terminalDelegate_->kittyClipboardCapabilities(*this)
                                                            : KittyClipboardCapabilities::none);
    // With no terminal there is no protocol to refresh, but the bridge already holds the new set.
    if (!terminal_) return;
    TerminalLock& lock = terminal_->terminalLock();
    // Called from inside a terminal callback, this thread already holds the lock.
    if (lock.isOwnedByCurrentThread()) {
        terminal_->ensureKittyClipboardProtocol().refreshCapabilities();
        return;
    }
    platform::ProfilingLockCallers::record("refreshKittyClipboardCapabilities()");
    lock.withLock([&] { terminal_->ensureKittyClipboardProtocol().refreshCapabilities(); });
}

// Needs terminal_ to be set. The question is put to the protocol under the terminal's lock, and
// sendKittyPasteEvent refreshes the capabilities beforehand so that the answer rests on the
// delegate's present ones.
bool TerminalView::kittyPasteEventPossible(KittyClipboardLocation location) {
    platform::ProfilingLockCallers::record("kittyPasteEventPossible(location:)");
    return terminal_->terminalLock().withLock(
        [&] { return terminal_->ensureKittyClipboardProtocol().canSendPasteEvent(location); });
}

// False means that no paste event went out: the protocol cannot send one, no stable snapshot could
// be taken, or the terminal reported failure. Any other paste result counts as sent.
bool TerminalView::sendKittyPasteEvent(KittyClipboardLocation location) {
    refreshKittyClipboardCapabilities();
    if (!kittyPasteEventPossible(location)) return false;
    // Taken before the lock below, since it calls the delegate and reads the system clipboard. The
    // view scrolls to the caret only once there is a snapshot to announce.
    auto snapshot = kittyClipboardSnapshot(location);
    if (!snapshot) return false;
    ensureCaretIsVisible();
    platform::ProfilingLockCallers::record("sendKittyPasteEvent(location:)");
    return terminal_->terminalLock().withLock([&] {
        return terminal_->paste(TerminalPasteRequest{std::nullopt, std::move(snapshot)}, false) !=
               TerminalPasteResult::failed;
    });
}

// The snapshot holds the list of types and a change count, but no data. Data is fetched later
// through its read function, which compares the count to tell whether the clipboard still holds
// what was announced.
std::optional<TerminalClipboardSnapshot> TerminalView::kittyClipboardSnapshot(KittyClipboardLocation location) {
    TerminalClipboardSnapshot snapshot{.location = location};
    QPointer<TerminalView> weak(this);
    // Only nullopt from the delegate leads to the system clipboard. An empty list is an answer and
    // is announced as it stands.
    if (auto listed = terminalDelegate_ ? terminalDelegate_->kittyClipboardAvailableMimeTypes(*this, location)
                                        : std::nullopt) {
        snapshot.mimeTypes = std::move(*listed);
        snapshot.identity = ViewKittyClipboardBridge::changeCount(location);
    } else {
        // A list taken while the clipboard changed belongs to no one content: up to three tries.
        uint64_t before = ViewKittyClipboardBridge::changeCount(location);
        std::optional<std::vector<std::string>> stable;
        // If the count is 7 before the first listing and 8 after it, that list is dropped and 8
        // becomes the new start; a second listing that still ends at 8 is kept, with identity 8. A
        // change during each of the three listings gives no snapshot.
        for (int attempt = 0; attempt < 3 && !stable; ++attempt) {
            std::vector<std::string> identifiers = kittyPlatformTypeIdentifiers(location);
            const uint64_t after = ViewKittyClipboardBridge::changeCount(location);
            if (after == before) stable = std::move(identifiers);
            before = after;
        }
        if (!stable) return std::nullopt;
        snapshot.mimeTypes = KittyClipboardCatalog(*stable).mimeTypes();
        snapshot.identity = before;
    }
    // Copied out so that the closure carries the number itself and does not depend on the snapshot
    // it is stored in.
    const uint64_t identity = snapshot.identity;
    // False means the view was already gone and the completion will not be called. True means a
    // task is queued, and each path through that task calls the completion once.
    snapshot.read = [weak, location, identity](const std::string& mimeType,
                                               std::function<void(KittyClipboardReadResult)> completion) {
        if (!weak) return false;
        platform::MainQueue::shared().async([weak, location, identity, mimeType, completion] {
            // Tested again because the view may be destroyed while the task waits in the queue.
            if (!weak) return completion(KittyClipboardReadResults::Unavailable{});
            // The user copied something else since the paste: the token is for content that is gone.
            if (ViewKittyClipboardBridge::changeCount(location) != identity)
                return completion(KittyClipboardReadResults::Unavailable{});
            // The delegate is asked only after the count has matched, so it is not consulted for
            // an outdated snapshot. If it has no answer, the system clipboard is read.
            if (TerminalViewDelegate* delegate = weak->terminalDelegate())
                if (auto answer = delegate->kittyClipboardRead(*weak, location, mimeType))
                    return completion(std::move(*answer));
            completion(readFromClipboard(*weak, location, mimeType));
        });
        return true;
    };
    return snapshot;
}

// Gives Qt's format names unchanged; turning them into MIME types is the catalog's work. A missing
// clipboard and an empty one both give an empty list.
std::vector<std::string> TerminalView::kittyPlatformTypeIdentifiers(KittyClipboardLocation location) {
    const auto mode = clipboardMode(location);
    if (!mode) return {};
    // The clipboard owns this object and may replace it once the event loop runs again, so the
    // names are copied at once and the pointer is not kept.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(*mode);
    std::vector<std::string> identifiers;
    if (!data) return identifiers;
    for (const QString& format : data->formats())
        identifiers.push_back(format.toStdString());
    return identifiers;
}

std::optional<std::vector<uint8_t>> TerminalView::kittyPlatformData(KittyClipboardLocation location,
                                                                    const std::string& identifier) {
    const auto mode = clipboardMode(location);
    if (!mode) return std::nullopt;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(*mode);
    const QString format = QString::fromStdString(identifier);
    // QMimeData::data() returns an empty array for a format it lacks. Testing hasFormat first
    // keeps "not offered" (nullopt) apart from "offered with no bytes" (an empty vector).
    if (!data || !data->hasFormat(format)) return std::nullopt;
    const QByteArray bytes = data->data(format);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

KittyClipboardWriteResult
TerminalView::kittyPlatformPublish(KittyClipboardLocation location,
                                   const std::vector<std::pair<std::string, std::vector<uint8_t>>>& items) {
    // Qt reports no failure of its own; only a clipboard the platform lacks refuses.
    const auto mode = clipboardMode(location);
    if (!mode) return KittyClipboardWriteResult::ioError;
    // All items go into one object, so they replace the old content together as forms of the same
    // copy. If an identifier occurs twice, the later bytes win.
    auto* data = new QMimeData;
    for (const auto& [identifier, bytes] : items)
        data->setData(QString::fromStdString(identifier),
                      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    // The clipboard takes ownership of the object, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(data, *mode);
    return KittyClipboardWriteResult::success;
}

// Every name is checked before anything is published: one invalid name among several returns
// invalidData and leaves the clipboard as it was.
KittyClipboardWriteResult TerminalView::kittyPlatformWrite(KittyClipboardLocation location,
                                                           const KittyClipboardWriteContent& content) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> items;
    for (auto& representation : content.flattened()) {
        // A MIME name is its own format; content a host made up may carry one that is not.
        if (!KittyClipboardMime::isValid(representation.mimeType)) return KittyClipboardWriteResult::invalidData;
        items.emplace_back(std::move(representation.mimeType), std::move(representation.data));
    }
    return kittyPlatformPublish(location, items);
}

// As in the other handlers below, false refuses at once and the completion is not called, while
// true promises an answer from the main thread. The capability test runs on the calling thread,
// before the hand-over.
bool TerminalView::kittyClipboardAvailableMimeTypes(
    Terminal&, KittyClipboardLocation location, std::function<void(std::optional<std::vector<std::string>>)> completion) {
    if (!contains(kittyClipboardBridge_.capabilities(), readCapability(location))) return false;
    QPointer<TerminalView> self(this);
    onMain(
        [self, location, completion] {
            // nullopt tells the caller that nobody could answer, unlike an empty list, which says
            // that nothing is on offer.
            if (!self) return completion(std::nullopt);
            if (TerminalViewDelegate* delegate = self->terminalDelegate_)
                if (auto listed = delegate->kittyClipboardAvailableMimeTypes(*self, location))
                    return completion(std::move(listed));
            completion(KittyClipboardCatalog(self->kittyPlatformTypeIdentifiers(location)).mimeTypes());
        },
        "kittyClipboardAvailableMimeTypes(source:location:completion:)");
    return true;
}

// Unlike a snapshot's read, this compares no change count: it answers from whatever the clipboard
// holds when the task runs.
bool TerminalView::kittyClipboardRead(Terminal&, KittyClipboardLocation location, const std::string& mimeType,
                                      std::function<void(KittyClipboardReadResult)> completion) {
    if (!contains(kittyClipboardBridge_.capabilities(), readCapability(location))) return false;
    QPointer<TerminalView> self(this);
    onMain(
        [self, location, mimeType, completion] {
            if (!self) return completion(KittyClipboardReadResults::Unavailable{});
            if (TerminalViewDelegate* delegate = self->terminalDelegate_)
                if (auto answer = delegate->kittyClipboardRead(*self, location, mimeType))
                    return completion(std::move(*answer));
            completion(readFromClipboard(*self, location, mimeType));
        },
        "kittyClipboardRead(source:location:mimeType:completion:)");
    return true;
}

bool TerminalView::kittyClipboardWrite(Terminal&, KittyClipboardLocation location,
                                       const KittyClipboardWriteContent& content,
                                       std::function<void(KittyClipboardWriteResult)> completion) {
    if (!contains(kittyClipboardBridge_.capabilities(), writeCapability(location))) return false;
    QPointer<TerminalView> self(this);
    // The content is captured by value, because the task may run after the caller's reference has
    // ended.
    onMain(
        [self, location, content, completion] {
            if (!self) return completion(KittyClipboardWriteResult::ioError);
            // Starting from unsupported sends a view without a delegate down the same path as a
            // delegate that declines. Any other result from the delegate, errors included, is
            // final and the system clipboard is not written.
            KittyClipboardWriteResult result = KittyClipboardWriteResult::unsupported;
            if (TerminalViewDelegate* delegate = self->terminalDelegate_)
                result = delegate->kittyClipboardWrite(*self, location, content);
            if (result == KittyClipboardWriteResult::unsupported) result = self->kittyPlatformWrite(location, content);
            completion(result);
        },
        "kittyClipboardWrite(source:location:content:completion:)");
    return true;
}

bool TerminalView::kittyClipboardRequestPermission(Terminal&, const KittyClipboardPermissionRequest& request,
                                                   std::function<void(KittyClipboardPermissionResult)> completion) {
    const bool read = request.direction == KittyClipboardPermissionDirection::read;
    // Permission needs the same bit as the operation itself, so the delegate is not asked about a
    // read or write that would be refused anyway.
    const auto needed = read ? readCapability(request.location) : writeCapability(request.location);
    if (!contains(kittyClipboardBridge_.capabilities(), needed)) return false;
    QPointer<TerminalView> self(this);
    onMain(
        [self, request, completion] {
            // There is no system fallback here: with the view or its delegate gone nobody can
            // consent, so the request is denied, and the completion still runs.
            TerminalViewDelegate* delegate = self ? self->terminalDelegate_ : nullptr;
            if (!delegate) return completion(KittyClipboardPermissionResults::Deny{});
            completion(delegate->kittyClipboardRequestPermission(*self, request));
        },
        "kittyClipboardRequestPermission(source:request:completion:)");
    return true;
}

} // namespace pallux
