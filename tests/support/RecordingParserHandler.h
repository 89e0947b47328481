#pragma once

// A parser handler for tests that writes every call as one line of text, so whole runs can be
// compared. Consecutive print runs and consecutive DCS data runs are merged, because where the
// parser splits them depends only on how the input was chunked.
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/emulation/ParserHandler.h"

namespace pallux::test_support {

inline std::string escapeBytes(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out.push_back(static_cast<char>(b));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

inline std::string describe(const CsiParameters& pars) {
    std::string out;
    for (int64_t i = 0; i < pars.count(); ++i) {
        if (i) out += ';';
        out += std::to_string(pars[i]);
    }
    return out;
}

class RecordingParserHandler : public ParserHandler {
public:
    std::vector<std::string> calls;
    bool silent = true;
    int putbackClears = 0;
    // What print answers: whether the run left an unfinished UTF-8 sequence held back.
    bool printHolds = false;
    // When set, DCS strings with these intermediates+final get a recording handler.
    bool acceptDcs = true;

    class RecordingDcs : public DcsHandler {
    public:
        explicit RecordingDcs(RecordingParserHandler& owner) : owner_(owner) {}
        void hook(std::span<const uint8_t> collect, const CsiParameters& parameters, uint8_t flag) override {
            owner_.add("dcs-hook " + escapeBytes(collect) + " [" + describe(parameters) + "] " +
                       escapeBytes(std::span<const uint8_t>(&flag, 1)));
        }
        void put(std::span<const uint8_t> data) override { owner_.addMerged("dcs-put ", data); }
        void unhook() override { owner_.add("dcs-unhook"); }

    private:
        RecordingParserHandler& owner_;
    };

    bool print(std::span<const uint8_t> run) override {
        addMerged("print ", run);
        return printHolds;
    }
    void lineFeed() override { add("lf"); }
    void dispatchExecute(uint8_t code) override {
        add("exec " + escapeBytes(std::span<const uint8_t>(&code, 1)));
    }
    void dispatchEsc(std::span<const uint8_t> collect, uint8_t code) override {
        add("esc " + escapeBytes(collect) + " " + escapeBytes(std::span<const uint8_t>(&code, 1)));
    }
    void dispatchCsi(uint8_t code, const CsiParameters& pars, std::span<const uint8_t> collect) override {
        add("csi " + escapeBytes(collect) + " [" + describe(pars) + "] " +
            escapeBytes(std::span<const uint8_t>(&code, 1)) + colonSuffix());
    }
    std::shared_ptr<DcsHandler> dispatchDcs(std::span<const uint8_t>, uint8_t,
                                            const CsiParameters&) override {
        if (!acceptDcs) return nullptr;
        return std::make_shared<RecordingDcs>(*this);
    }
    void dispatchAccumulatedOsc(std::span<const uint8_t> osc, bool limitExceeded, bool ignoredPrefixBytes,
                                uint8_t terminator) override {
        add("osc " + escapeBytes(osc) + (limitExceeded ? " limit" : "") +
            (ignoredPrefixBytes ? " ignored" : "") + " " +
            escapeBytes(std::span<const uint8_t>(&terminator, 1)));
    }
    void dispatchApc(uint8_t command, std::span<const uint8_t> content) override {
        add("apc " + escapeBytes(std::span<const uint8_t>(&command, 1)) + " " + escapeBytes(content));
    }
    bool silentLog() const override { return silent; }
    void clearPutbackBuffer() override { ++putbackClears; }
    void flushPutbackBuffer() override { add("flush"); }

    // Set by tests that want the colon mask shown with each CSI: the parser's current mask.
    std::function<uint64_t()> colonMask;

    void add(std::string line) {
        calls.push_back(std::move(line));
        lastMerged_.clear();
    }
    void addMerged(const std::string& prefix, std::span<const uint8_t> bytes) {
        if (!calls.empty() && lastMerged_ == prefix) {
            calls.back() += escapeBytes(bytes);
            return;
        }
        calls.push_back(prefix + escapeBytes(bytes));
        lastMerged_ = prefix;
    }

private:
    std::string colonSuffix() const {
        if (!colonMask) return "";
        const uint64_t m = colonMask();
        return m ? " mask=" + std::to_string(m) : "";
    }
    std::string lastMerged_;
};

} // namespace pallux::test_support
