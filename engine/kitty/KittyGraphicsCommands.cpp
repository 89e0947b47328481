/*
 * Takes a graphics command from its raw bytes to its reply. The entry point parses it and gathers
 * chunks in the store's pending slot until the last one arrives; the complete command is then
 * dispatched by its action letter. Actions that carry pixels load them first, and a load failure
 * is answered on the spot without handing anything to the store. What the store reports back
 * becomes an OK, an error or silence, except for deletions, which send no reply from here.
 */
#include "engine/kitty/KittyGraphicsCommands.h"

#include <utility>

#include "engine/emulation/Terminal.h"
#include "engine/kitty/KittyGraphicsPayload.h"
#include "engine/kitty/KittyGraphicsReplies.h"
#include "engine/kitty/KittyGraphicsStore.h"

namespace pallux {

namespace {

// An OK carries the ids in the outcome, not those in the command, so it can name what the store
// settled on. An error is built from the command's own control.
void reply(Terminal& terminal, const KittyGraphicsControl& control, const KittyGraphicsOutcome& outcome) {
    switch (outcome.kind) {
    case KittyGraphicsOutcome::Kind::none:
        return;
    case KittyGraphicsOutcome::Kind::ok:
        sendKittyOk(terminal, control, outcome.imageId, outcome.imageNumber, outcome.placementId, outcome.frame);
        return;
    case KittyGraphicsOutcome::Kind::error:
        sendKittyError(terminal, control, outcome.message);
        return;
    }
}

// The command's pixels; none after replying with the load's error.
std::optional<KittyGraphicsPayload> loadOrReply(Terminal& terminal, const KittyGraphicsControl& control,
                                                const KittyGraphicsPayloadChunks& base64Payload) {
    auto loaded = loadKittyPayload(control, base64Payload, terminal.options().kittyGraphics);
    if (!loaded.payload) sendKittyError(terminal, control, loaded.errorMessage);
    // The move is needed because a member of a local is not moved implicitly on return; without it
    // the payload would be copied.
    return std::move(loaded.payload);
}

// a=q: loads the payload as a transmission would, and stores nothing.
void handleKittyQuery(Terminal& terminal, const KittyGraphicsControl& control,
                      const KittyGraphicsPayloadChunks& base64Payload) {
    // Checked before the payload is loaded, so a=q,I=5 gets this error whatever its data are. An
    // image number does not stand in for the id.
    if (!control.imageId) {
        sendKittyError(terminal, control, "EINVAL: image ID required");
        return;
    }
    if (loadOrReply(terminal, control, base64Payload))
        sendKittyOk(terminal, control, control.imageId, control.imageNumber, control.placementId);
}

void handleKittyTransmit(Terminal& terminal, KittyGraphicsStore& store, const KittyGraphicsControl& control,
                         const KittyGraphicsPayloadChunks& base64Payload, bool display) {
    // An image sent again under its id replaces the old one, which is gone even when the new data
    // turn out unusable.
    if (control.imageId) store.removeImage(*control.imageId);
    if (auto payload = loadOrReply(terminal, control, base64Payload))
        reply(terminal, control, store.transmit(control, std::move(*payload), display));
}

void handleKittyAnimationFrame(Terminal& terminal, KittyGraphicsStore& store, const KittyGraphicsControl& control,
                               const KittyGraphicsPayloadChunks& base64Payload) {
    // Looked up before the pixels are loaded, so a missing image is reported as ENOENT even when
    // the data are bad too.
    if (!store.resolveExistingImage(control)) {
        sendKittyError(terminal, control, "ENOENT: image not found");
        return;
    }
    if (const auto payload = loadOrReply(terminal, control, base64Payload))
        reply(terminal, control, store.animationFrame(control, *payload));
}

bool isDelete(char action) { return action == 'd' || action == 'D'; }

} // namespace

void processKittyGraphics(Terminal& terminal, KittyGraphicsStore& store, const KittyGraphicsControl& control,
                          const KittyGraphicsPayloadChunks& base64Payload) {
    switch (control.action) {
    case 'q':
        handleKittyQuery(terminal, control, base64Payload);
        return;
    case 't':
    case 'T':
        // t and T share one path and differ only in whether the stored image is also placed.
        handleKittyTransmit(terminal, store, control, base64Payload, control.action == 'T');
        return;
    case 'p':
        reply(terminal, control, store.display(control));
        return;
    case 'd':
    case 'D':
        store.deleteCommand(control);
        return;
    case 'f':
        handleKittyAnimationFrame(terminal, store, control, base64Payload);
        return;
    case 'a':
        reply(terminal, control, store.animationControl(control));
        return;
    case 'c':
        reply(terminal, control, store.animationComposition(control));
        return;
    default:
        sendKittyError(terminal, control, "EINVAL: unsupported action");
        return;
    }
}

void handleKittyGraphicsCommand(Terminal& terminal, std::span<const uint8_t> content) {
    // A storage limit of 0 turns graphics off: nothing is parsed and nothing is answered, not even
    // a query.
    if (terminal.options().kittyGraphics.storageLimitBytesPerScreen == 0) return;
    if (content.size() > kittyGraphicsMaximumCommandBytes) return;
    KittyGraphicsStore* store = KittyGraphicsStore::of(terminal);
    if (!store) return;
    // Comes before parsing, so the store is told of malformed commands as well.
    store->beginCommand();
    const auto command = parseKittyGraphicsControl(content);
    // A command that does not parse gets no reply, and a transmission in progress stays pending.
    if (!command) return;
    const KittyGraphicsControl& control = command->control;
    if (control.imageId && control.imageNumber) {
        sendKittyError(terminal, control, "EINVAL: image ID and number are mutually exclusive");
        return;
    }
    auto& pending = store->pending();
    // A deletion abandons an unfinished transmission. Without this it would be taken for the next
    // chunk and never run.
    if (isDelete(control.action)) pending.reset();

    if (!pending) {
        if (control.more == 0) {
            processKittyGraphics(terminal, *store, control, KittyGraphicsPayloadChunks::single(command->payload));
            return;
        }
        // The old image goes with the first chunk, not when the last one arrives, so it is gone
        // even if the transmission is never finished.
        if ((control.action == 't' || control.action == 'T') && control.imageId) store->removeImage(*control.imageId);
        pending = KittyGraphicsPending{control, KittyGraphicsPayloadChunks::single(command->payload)};
        return;
    }

    // A continuation: only its payload and its q value count.
    if (pending->payload.size() + command->payload.size() > kittyGraphicsMaximumCommandBytes) {
        // The cap applies to the base64 bytes of all chunks together. Both the gathered data and
        // this chunk are dropped without a reply, and the next chunk is then read as a new
        // command.
        pending.reset();
        return;
    }
    pending->payload.append(command->payload);
    // Suppression can only grow: a chunk with q=2 silences the whole transmission, and a later one
    // without q does not bring the replies back.
    if (control.suppressResponses > pending->control.suppressResponses)
        pending->control.suppressResponses = control.suppressResponses;
    // A chunk without m counts as the last one, since a missing m is read as 0.
    if (control.more == 1) return;
    // Moved out and the slot cleared before the command runs, so no outcome of it can leave the
    // slot occupied and swallow the next command as a chunk.
    const KittyGraphicsPending complete = std::move(*pending);
    pending.reset();
    processKittyGraphics(terminal, *store, complete.control, complete.payload);
}

} // namespace pallux
