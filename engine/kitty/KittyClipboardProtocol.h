#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/emulation/KittyClipboardTypes.h"
#include "engine/emulation/TerminalExtensions.h"
#include "engine/kitty/KittyClipboardRecords.h"
#include "engine/kitty/KittyClipboardWire.h"
#include "engine/kitty/KittyClipboardWriteTransaction.h"

namespace platform {
class SerialQueue;
}

namespace pallux {

class Terminal;
class TerminalDelegate;

// The kitty clipboard protocol (OSC 5522) of one terminal, and the road every paste takes to the
// child. Reaches the host only through the terminal's delegate.
//
// Requests, pastes and capability changes arrive with the terminal lock held and are handled on
// that thread. What the host answers later lands on the handler's own serial queue, made at the
// first request that waits for the host; there each step takes the terminal lock only to check
// that its request is still current and to reply, and never calls the host while holding it.
// Those steps share ownership of the handler, so it may outlive its terminal until they end.
class KittyClipboardProtocol final : public KittyClipboardHandler,
                                     public std::enable_shared_from_this<KittyClipboardProtocol> {
public:
    static constexpr size_t maximumTokens = 32;
    static constexpr uint64_t tokenLifetimeNanoseconds = 30'000'000'000ull;
    static constexpr int64_t readListLimit = 65536;

    // Reads the host's capabilities at once (none without a delegate).
    explicit KittyClipboardProtocol(std::weak_ptr<Terminal> terminal);
    ~KittyClipboardProtocol() override;

    // One OSC 5522 request: the bytes after "5522;".
    void handle(std::span<const uint8_t> payload) override;
    // Asks the delegate again what its clipboards can do. Losing read on a location ends its paste
    // tokens; losing full standard access answers every open request with ENOSYS and forgets all
    // state; a change of full standard access turns paste events off. False when the terminal is gone.
    bool refreshCapabilities() override;
    // The one paste entry: a paste event when one may stand for the paste, else the encoded text.
    TerminalPasteResult paste(const TerminalPasteRequest& request, bool allowUnsafe) override;
    // Whether a paste on the location would go as a paste event.
    bool canSendPasteEvent(KittyClipboardLocation location) override;
    // Whether the options let programs use the direction and the host supports it on the location.
    bool isAvailable(KittyClipboardPermissionDirection direction, KittyClipboardLocation location);
    // Forgets all protocol state, without replies; a full reset calls it.
    void clear() override;
    // The terminal is going away: no call reaches it from here on.
    void terminalDestroyed() override;

    KittyClipboardCapabilities lastCapabilities() const override { return lastCapabilities_; }
    // Raised whenever a write is opened, refused, answered or dropped, and by clear().
    uint64_t serial() const { return serial_; }
    // Raised by clear() and the teardown, so that late read continuations know they are stale.
    uint64_t sessionGeneration() const { return sessionGeneration_; }

    // For tests, with the terminal lock held: committed writes whose content is still kept for the
    // host, live paste tokens, reads not answered yet; and whether the completion queue was made.
    size_t committedWriteContentCount() const { return committedContents_.size(); }
    size_t liveTokenCount() const { return tokens_.size(); }
    size_t pendingReadCount() const { return pendingReads_.size(); }
    bool hasCompletionQueue();

private:
    using DelegateHandle = std::shared_ptr<TerminalDelegate>;
    struct ReadWork {
        KittyClipboardLocation location = KittyClipboardLocation::standard;
        std::string id;
        std::string password;
        std::string name;
        // Lowered; empty for a type listing.
        std::vector<std::string> requested;
        uint64_t generation = 0;
        uint64_t ticket = 0;
        std::optional<TerminalClipboardSnapshot> snapshot;
        bool preauthorized = false;
    };
    // What a committed write carries to the host, its content kept by the handler meanwhile.
    struct WriteWork {
        uint64_t serial = 0;
        KittyClipboardLocation location = KittyClipboardLocation::standard;
        std::string id;
        std::string password;
        std::string name;
        std::vector<std::string> mimeTypes;
    };

    std::shared_ptr<Terminal> terminal() const;
    platform::SerialQueue& completionQueue();
    // Runs `step` on the completion queue, holding the handler.
    void onQueue(std::function<void(KittyClipboardProtocol&)> step);
    void send(std::span<const uint8_t> bytes);
    void sendStatus(KittyClipboardOperation operation, KittyClipboardStatus status, const std::string& id);
    void releaseCommittedContents() { committedContents_.clear(); }

    // Read flow (KittyClipboardReadFlow.cpp). One accepted read travels as a ReadProgress.
    struct ReadProgress;
    using Read = std::shared_ptr<ReadProgress>;
    void handleRead(const KittyClipboardMetadata& metadata, std::span<const uint8_t> payload, bool hasPayload);
    bool readIsCurrent(const ReadWork& work);
    void enumerateForRead(Read read);
    void selectForRead(Read read, std::optional<std::vector<std::string>> available);
    void requestReadPermission(Read read);
    void readRepresentation(size_t index, Read read);
    void finishRead(const ReadWork& work, KittyClipboardStatus status);
    // Sends the bytes and forgets the read, unless the read is stale; the caller holds no lock.
    void answerRead(const ReadWork& work, const std::vector<uint8_t>& bytes);

    // Write flow (KittyClipboardWriteFlow.cpp).
    void beginWrite(const KittyClipboardMetadata& metadata, bool hasPayload);
    void handleWriteData(const KittyClipboardMetadata& metadata, std::span<const uint8_t> payload, bool hasPayload);
    void handleWriteAlias(const KittyClipboardMetadata& metadata, std::span<const uint8_t> payload, bool hasPayload);
    void abortWrite(KittyClipboardStatus status);
    void failWrite(const KittyClipboardWriteTransaction& transaction, KittyClipboardStatus status);
    void commitWrite(const KittyClipboardWriteTransaction& transaction, KittyClipboardWriteContent content);
    void requestWritePermission(WriteWork work, DelegateHandle delegate, bool granted);
    void performHostWrite(WriteWork work, DelegateHandle delegate);
    // Replies and ends the write when it is still the current one; the caller holds no lock.
    void answerWrite(const WriteWork& work, KittyClipboardStatus status);

    // Paste events and tokens (KittyClipboardPaste.cpp).
    bool sendPasteEvent(const TerminalClipboardSnapshot& snapshot, Terminal& terminal);
    void storeToken(const std::string& token, KittyClipboardLocation location,
                    const TerminalClipboardSnapshot& snapshot);
    void expireTokens(uint64_t now);
    std::optional<TerminalClipboardSnapshot> consumeToken(const std::string& password, const std::string& name,
                                                          KittyClipboardPermissionDirection direction,
                                                          KittyClipboardLocation location);
    uint64_t clockNow(Terminal& terminal) const;

    std::weak_ptr<Terminal> terminal_;
    // Set by the teardown; the weak reference is then expired as well.
    std::atomic<bool> terminalGone_ = false;
    std::mutex queueMutex_;
    std::unique_ptr<platform::SerialQueue> completionQueue_;
    KittyClipboardGrants grants_;
    std::vector<KittyClipboardPasteToken> tokens_;
    std::optional<KittyClipboardWriteTransaction> transaction_;
    // The content of committed writes not yet handed to the host, by write serial. A newer write,
    // clear(), the teardown and a loss of standard access release them, so that writes piling up
    // behind an unanswered prompt do not each keep their data.
    std::map<uint64_t, KittyClipboardWriteContent> committedContents_;
    uint64_t serial_ = 0;
    uint64_t sessionGeneration_ = 0;
    std::vector<std::pair<uint64_t, std::string>> pendingReads_;
    uint64_t nextReadTicket_ = 0;
    KittyClipboardCapabilities lastCapabilities_ = KittyClipboardCapabilities::none;
};

} // namespace pallux
