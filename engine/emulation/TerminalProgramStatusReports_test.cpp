/*
 * Checks OSC 7501 status reports at two levels. Handler and store tests feed escape sequences to a
 * real terminal through `StatusFixture` and then look at the bytes it answered, the lists its host
 * received and the records it kept. Parser tests call the static functions of
 * `ProgramStatusReport` directly with tables of input and expected result, where an empty optional
 * stands for a rejection. Expected records are built with `Status` and compared as a whole, so a
 * field that should have been dropped also fails a test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/encoding/Base64.h"
#include "tests/support/TerminalFixture.h"
#include "tests/support/TestBytes.h"

namespace pallux {
namespace {

using StatusState = TerminalProgramStatusState;
using StatusKind = TerminalProgramStatusKind;

using test_support::ESC;
using test_support::BEL;
using test_support::ST;
using test_support::bytesOf;

std::string base64(std::string_view text) { return platform::Base64::encode(bytesOf(text)); }

std::optional<ProgramStatusReport> parseReport(std::string_view payload) {
    return ProgramStatusReport::parse(bytesOf(payload));
}

std::optional<std::string> decodeText(std::string_view text, size_t limit) {
    return ProgramStatusReport::decodeText(bytesOf(text), limit);
}

// A record as the parser builds it; `app` also sets the name to show.
struct Status {
    TerminalProgramStatus r;
    explicit Status(StatusState state, std::string id = "") {
        r.state = state;
        r.id = std::move(id);
    }
    // Each setter uses the comma operator to assign and then return the object, so expected
    // records can be chained in one expression.
    Status& kind(StatusKind k) { return r.kind = k, *this; }
    Status& progress(int p) { return r.progress = p, *this; }
    // Sets both fields because `parse` copies the app into `effectiveApp`, and the defaulted
    // equality compares both.
    Status& app(const std::string& a) { return r.app = r.effectiveApp = a, *this; }
    Status& title(const std::string& t) { return r.title = t, *this; }
    Status& message(const std::string& m) { return r.message = m, *this; }
    // Implicit on purpose of use: the tables below hold optional records, and a chained `Status`
    // converts straight into one.
    operator TerminalProgramStatus() const { return r; }
};

// A host that keeps every list of records it is handed.
struct StatusHost : test_support::SendRecorder {
    // One entry per call, so the size counts notifications and `back()` is the latest list.
    // Entries are copies, so later store changes do not alter them.
    std::vector<std::vector<TerminalProgramStatus>> changes;
    void programStatusChanged(Terminal&, const std::vector<TerminalProgramStatus>& records) override {
        changes.push_back(records);
    }
};

struct StatusFixture {
    std::shared_ptr<StatusHost> host = std::make_shared<StatusHost>();
    // Declared after `host` because members are initialised in order and this one passes the host
    // to the terminal.
    std::shared_ptr<Terminal> terminal = std::make_shared<Terminal>(host, test_support::optionsOfSize(20, 5));

    // Runs the body under the terminal's lock and passes its result through. Calls that feed the
    // terminal or read its records go through here.
    template <class F> decltype(auto) locked(F&& body) { return terminal->terminalLock().withLock(body); }
    void feed(std::string_view s) {
        locked([&] { terminal->feed(s); });
    }
    // Wraps a payload in the introducer and a BEL, so a report takes the same path as program
    // output.
    void report(std::string_view payload) { feed(ESC + "]7501;" + std::string(payload) + BEL); }
    // Ids in the order the store hands them out, oldest update first, so comparing against a list
    // checks the order too.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& r : locked([&] { return terminal->programStatusRecords(); }))
            out.push_back(r.id);
        return out;
    }
    std::optional<TerminalProgramStatus> record(const std::string& id) {
        return locked([&] { return terminal->programStatus(id); });
    }
};

std::vector<std::string> idsOf(const std::vector<TerminalProgramStatus>& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.id);
    return out;
}

// ---- The handler

TEST(TerminalProgramStatusQuery, AnswersInSevenBitFormWithTheQuerysTerminator) {
    // Crosses both terminators with the default and the 8-bit reply setting; the setup sequence is
    // fed before the query.
    const struct {
        std::string setup;
        std::string terminator;
        std::string reply;
    } cases[] = {
        {"", BEL, ESC + "]7501;?" + BEL},
        {"", ST, ESC + "]7501;?" + ST},
        // 8-bit replies on: the answer keeps its 7-bit introducer and terminator.
        {ESC + " G", BEL, ESC + "]7501;?" + BEL},
        {ESC + " G", ST, ESC + "]7501;?" + ST},
    };
    for (const auto& c : cases) {
        StatusFixture f;
        f.feed(c.setup);
        f.feed(ESC + "]7501;?" + c.terminator);
        // Comparing the whole list also proves that exactly one answer was sent.
        EXPECT_EQ(f.host->sent, std::vector<std::string>{c.reply}) << ::testing::PrintToString(c.terminator);
        // A query reads nothing into the store, so the host must not hear of a change.
        EXPECT_TRUE(f.host->changes.empty());
    }
}

TEST(TerminalProgramStatusQuery, OnlyALoneQuestionMarkIsAQuery) {
    const struct {
        std::string payload;
        size_t records;
    } cases[] = {{"??", 0}, {" ?", 0}, {"?\n", 0}, {"id=?", 0}, {"?:state=idle", 1}};
    for (const auto& c : cases) {
        StatusFixture f;
        f.report(c.payload);
        EXPECT_TRUE(f.host->sent.empty()) << c.payload;
        EXPECT_EQ(f.ids().size(), c.records) << c.payload;
    }
}

TEST(TerminalProgramStatusHandler, StoresAReportAndHandsTheHostEveryRecord) {
    StatusFixture f;
    // Compares the same expected record in two places, the list handed to the host and the lookup
    // by id.
    f.report("id=a:state=working:progress=40:app=tool");
    const TerminalProgramStatus expected = Status(StatusState::working, "a").progress(40).app("tool");
    ASSERT_EQ(f.host->changes.size(), 1u);
    EXPECT_EQ(f.host->changes[0], std::vector<TerminalProgramStatus>{expected});
    EXPECT_EQ(f.record("a"), expected);
    EXPECT_TRUE(f.host->sent.empty());

    f.report("id=b:state=done:title=" + base64("Build") + ":msg=" + base64("3 tests failed"));
    ASSERT_EQ(f.host->changes.size(), 2u);
    // The second notification carries `a` as well as `b`: the host gets the full list each time,
    // not a difference.
    EXPECT_EQ(idsOf(f.host->changes[1]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(f.host->changes[1][1].title, "Build");
    EXPECT_EQ(f.host->changes[1][1].message, "3 tests failed");
}

TEST(TerminalProgramStatusHandler, TheSameReportTwiceNotifiesTwice) {
    StatusFixture f;
    f.report("id=a:state=idle");
    f.report("id=a:state=idle");
    // The second report leaves the record equal to the first, yet it must still be announced; the
    // id appears once because `replace` removes its old place in the order.
    ASSERT_EQ(f.host->changes.size(), 2u);
    EXPECT_EQ(f.host->changes[0], f.host->changes[1]);
    EXPECT_EQ(f.ids(), std::vector<std::string>{"a"});
}

TEST(TerminalProgramStatusHandler, MalformedReportsChangeNothingAndSendNothing) {
    // In turn: no fields, no state, only unknown keys, an unknown state, an id with an empty last
    // segment, and base64 with non-zero bits left over.
    for (const std::string payload : {"", "id=a:app=tool", "foo=1:bar=2", "state=sleeping", "id=a/:state=idle",
                                      "state=idle:title=aB"}) {
        StatusFixture f;
        // A stored record comes first so that the test can tell an untouched store from an emptied
        // one; its own notification is the one counted below.
        f.report("id=keep:state=idle");
        f.report(payload);
        EXPECT_EQ(f.host->changes.size(), 1u) << payload;
        EXPECT_EQ(f.ids(), std::vector<std::string>{"keep"}) << payload;
        EXPECT_TRUE(f.host->sent.empty()) << payload;
    }
}

TEST(TerminalProgramStatusHandler, PayloadLimitIs4087Bytes) {
    // Empty parts are skipped, so colons pad a valid report to any length.
    const std::string head = "state=idle";
    // `state=idle` is 10 bytes, so 4077 colons bring the payload to exactly 4087.
    const std::string longest = head + std::string(ProgramStatusReport::maximumPayloadBytes - head.size(), ':');
    const std::string tooLong = longest + ":";
    // Sends the payload once as terminal input and once straight to the performer, so the
    // handler's own length check is tested without the escape sequence parser in front of it.
    for (const bool throughParser : {true, false}) {
        StatusFixture f;
        const auto send = [&](const std::string& payload) {
            if (throughParser)
                f.report(payload);
            else
                f.locked([&] { TerminalPerformer(*f.terminal).oscProgramStatus(bytesOf(payload), 0x07); });
        };
        // The long payload goes first, while the list of changes is still empty, so the single
        // change counted later can only come from the payload at the limit.
        send(tooLong);
        EXPECT_TRUE(f.host->changes.empty()) << throughParser;
        send(longest);
        EXPECT_EQ(f.host->changes.size(), 1u) << throughParser;
    }
}

// ---- The store

TEST(TerminalProgramStatusStore, AnUpdateMovesItsIdToTheEnd) {
    StatusFixture f;
    f.report("id=a:state=working");
    f.report("id=b:state=working");
    f.report("id=c:state=working");
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"a", "b", "c"}));
    // Replacing `a` takes it out of the front and appends it, so the order becomes b, c, a.
    f.report("id=a:state=done");
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(f.record("a")->state, StatusState::done);
}

TEST(TerminalProgramStatusStore, TheNewIdPastTheLimitEvictsTheLeastRecentlyUpdated) {
    StatusFixture f;
    // Fills the store to its limit with i0 to i255, which evicts nothing yet.
    for (int i = 0; i < 256; ++i)
        f.report("id=i" + std::to_string(i) + ":state=idle");
    // i0 is the oldest id but was updated last, so i1 is now the least recently updated.
    f.report("id=i0:state=done");
    EXPECT_EQ(f.ids().size(), 256u);
    f.report("id=new:state=idle");

    const auto ids = f.ids();
    ASSERT_EQ(ids.size(), 256u);
    // After the update of i0 the order runs i1 to i255, then i0. The new id evicts i1, leaving i2
    // in front and i0 just before `new`.
    EXPECT_EQ(ids.front(), "i2");
    EXPECT_EQ(ids[ids.size() - 2], "i0");
    EXPECT_EQ(ids.back(), "new");
    EXPECT_FALSE(f.record("i1"));
    const auto& store = f.terminal->programStatusStore();
    // Equal sizes together with the lookups below check that the order list and the map still name
    // the same ids.
    EXPECT_EQ(store.records.size(), store.updateOrder.size());
    for (const auto& id : store.updateOrder)
        EXPECT_TRUE(store.records.contains(id)) << id;

    // Updating an id already there evicts nothing.
    f.report("id=i2:state=done");
    EXPECT_EQ(f.ids().size(), 256u);
    // i3 is next in line after i2, so it would be the one missing if an update of a stored id made
    // room for itself.
    EXPECT_TRUE(f.record("i3"));
}

TEST(TerminalProgramStatusClear, RemovesTheIdAndEverythingBelowIt) {
    StatusFixture f;
    // `ab` shares a prefix with `a` without being below it, and `b/a` has `a` as its last segment;
    // neither may go when `a` is cleared.
    for (const std::string id : {"a", "a/b", "ab", "a/b/c", "b", "b/a"})
        f.report("id=" + id + ":state=working");
    // Forgets the notifications from the setup, so the counts below belong to the clears alone.
    f.host->changes.clear();

    f.report("id=a:state=clear");
    ASSERT_EQ(f.host->changes.size(), 1u);
    EXPECT_EQ(idsOf(f.host->changes[0]), (std::vector<std::string>{"ab", "b", "b/a"}));

    // Nothing there to remove: the host hears nothing.
    f.report("id=a:state=clear");
    f.report("id=b/a/x:state=clear");
    EXPECT_EQ(f.host->changes.size(), 1u);

    f.report("id=b/a:state=clear");
    // Clearing a child leaves its parent `b` in place.
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"ab", "b"}));

    f.report("state=clear");
    EXPECT_TRUE(f.ids().empty());
    // Of the five clears, three removed something: `a`, `b/a` and the final one without an id.
    ASSERT_EQ(f.host->changes.size(), 3u);
    EXPECT_TRUE(f.host->changes.back().empty());
}

TEST(TerminalProgramStatusClear, HostAndFullResetClearEverything) {
    StatusFixture f;
    f.report("id=a:state=working");
    f.report("state=idle");
    f.locked([&] { f.terminal->clearProgramStatus(std::string()); });
    EXPECT_TRUE(f.ids().empty());
    // Two reports and one clear make three notifications, although the clear removed two records
    // at once.
    EXPECT_EQ(f.host->changes.size(), 3u);

    f.report("id=a/b:state=blocked");
    f.feed(ESC + "c");
    EXPECT_TRUE(f.ids().empty());
    // The report and the reset add one each to the earlier three. The second reset finds an empty
    // store and adds none.
    ASSERT_EQ(f.host->changes.size(), 5u);
    EXPECT_TRUE(f.host->changes.back().empty());
    f.feed(ESC + "c");
    EXPECT_EQ(f.host->changes.size(), 5u);
}

TEST(TerminalProgramStatusProcessExit, DropsOnlyRunningAndBlockedActivities) {
    StatusFixture f;
    // Uses each state's own word as its id, so the surviving ids show directly which states were
    // kept.
    for (const std::string state : {"idle", "working", "done", "blocked", "error"})
        f.report("id=" + state + ":state=" + state);
    f.host->changes.clear();

    f.locked([&] { f.terminal->programStatusProcessExited(); });
    ASSERT_EQ(f.host->changes.size(), 1u);
    // The survivors keep their relative order from the reports.
    EXPECT_EQ(idsOf(f.host->changes[0]), (std::vector<std::string>{"idle", "done", "error"}));

    f.locked([&] { f.terminal->programStatusProcessExited(); });
    // A repeated exit has no working or blocked record left to drop, so the count stays at one.
    EXPECT_EQ(f.host->changes.size(), 1u);
}

TEST(TerminalProgramStatusStore, RecordsInheritTheNearestApplicationAlongTheirPath) {
    StatusFixture f;
    f.report("id=a:state=working:app=tool");
    f.report("id=a/b:state=working");
    f.report("id=a/b/c/d:state=working");
    f.report("id=a/b/c/e:state=working:app=other");
    f.report("id=x/y:state=working");

    const auto ab = f.record("a/b");
    ASSERT_TRUE(ab);
    // The inherited name appears only in `effectiveApp`; `app` still says that this activity
    // reported none.
    EXPECT_EQ(ab->app, std::nullopt);
    EXPECT_EQ(ab->effectiveApp, "tool");
    // a/b/c has no record and is skipped over.
    EXPECT_EQ(f.record("a/b/c/d")->effectiveApp, "tool");
    EXPECT_EQ(f.record("a/b/c/e")->effectiveApp, "other");
    EXPECT_EQ(f.record("x/y")->effectiveApp, std::nullopt);
    // Index 1 is `a/b`, the second id reported, so the list given to the host has resolved names
    // as well.
    EXPECT_EQ(f.host->changes.back()[1].effectiveApp, "tool");

    // The empty id stands above every top-level id.
    f.report("state=idle:app=shell");
    EXPECT_EQ(f.record("x/y")->effectiveApp, "shell");
    // `a` lies nearer to `a/b` than the empty id does, so its name still wins.
    EXPECT_EQ(f.record("a/b")->effectiveApp, "tool");
    f.report("id=a:state=done");
    // The new report for `a` had no app and replaced the whole record, so the walk from `a/b` now
    // passes `a` and ends at the empty id.
    EXPECT_EQ(f.record("a/b")->effectiveApp, "shell");
    // The stored record keeps only what was reported.
    EXPECT_EQ(f.terminal->programStatusStore().records.at("a/b").effectiveApp, std::nullopt);
}

// ---- Parsing

struct FieldCase {
    std::string payload;
    std::optional<TerminalProgramStatus> record;
};

TEST(ProgramStatusReportParse, StateKindProgressAndApp) {
    // A kind or progress that is unknown or does not suit the state is dropped and the record
    // stays, but an unknown or missing state rejects the report. The app `x,y` is dropped for its
    // comma, while 33 bytes exceed the length limit and reject everything.
    const FieldCase cases[] = {
        {"state=blocked:kind=question:id=a", Status(StatusState::blocked, "a").kind(StatusKind::question)},
        {"state=blocked:kind=Question", Status(StatusState::blocked)},
        {"state=working:kind=question", Status(StatusState::working)},
        {"state=done:progress=50", Status(StatusState::done)},
        {"state=blocked:progress=30:kind=auth",
         Status(StatusState::blocked).kind(StatusKind::auth).progress(30)},
        {"state=working:progress=0", Status(StatusState::working).progress(0)},
        {"state=working:progress=100", Status(StatusState::working).progress(100)},
        {"state=working:progress=007", Status(StatusState::working).progress(7)},
        // Out of range is dropped, not clamped, and the record stays.
        {"state=working:progress=101", Status(StatusState::working)},
        {"state=working:progress=99999999999999999999999999", Status(StatusState::working)},
        {"state=working:progress=-1", Status(StatusState::working)},
        {"state=working:progress=", Status(StatusState::working)},
        {"state=working:progress=5%", Status(StatusState::working)},
        {"state=idle:app=x,y", Status(StatusState::idle)},
        {"state=idle:app=tool-2.v_1", Status(StatusState::idle).app("tool-2.v_1")},
        {"state=idle:app=" + std::string(32, 'q'),
         Status(StatusState::idle).app(std::string(32, 'q'))},
        {"state=idle:app=" + std::string(33, 'q'), std::nullopt},
        // A later part with the same key wins.
        {"state=idle:id=a:state=error:id=b", Status(StatusState::error, "b")},
        {"state=sleeping", std::nullopt},
        {"state=Idle", std::nullopt},
        {"id=a:progress=5", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto report = parseReport(c.payload);
        if (!c.record) {
            EXPECT_FALSE(report) << c.payload;
            continue;
        }
        ASSERT_TRUE(report) << c.payload;
        EXPECT_FALSE(report->clear) << c.payload;
        EXPECT_EQ(report->id, c.record->id) << c.payload;
        // Compares all fields at once, so a value that should have been dropped shows up as a
        // difference.
        EXPECT_EQ(report->record, c.record) << c.payload;
    }
}

TEST(ProgramStatusReportParse, WhatRejectsTheReportAndWhatOnlySkipsAPart) {
    // A key of 17 bytes rejects the report and one of 16 is merely unknown. Empty title and
    // message values decode to empty text, which is kept as present and not treated as missing.
    const FieldCase cases[] = {
        {"abcdefghijklmnopq=1:state=idle", std::nullopt},
        {"abcdefghijklmnop=1:state=idle", Status(StatusState::idle)},
        {"State=working:state=idle", Status(StatusState::idle)},
        {"st4te=working:state=idle", Status(StatusState::idle)},
        {"=working:state=idle", Status(StatusState::idle)},
        {"state=idle:app=a b", Status(StatusState::idle)},
        {"state=idle:color=red:name=x", Status(StatusState::idle)},
        {"state=idle:app", Status(StatusState::idle)},
        // Keys and values are trimmed.
        {" id = a :\tstate=blocked :kind= permission\r",
         Status(StatusState::blocked, "a").kind(StatusKind::permission)},
        {"::state=done::", Status(StatusState::done)},
        {"color=red:name=x", std::nullopt},
        {"", std::nullopt},
        {":::", std::nullopt},
        {"state", std::nullopt},
        {"id=a:app=tool", std::nullopt},
        {"msg=" + std::string(2733, 'A') + ":state=idle", std::nullopt},
        // A title with a byte outside base64 only skips the part; one that fails to decode rejects.
        {"state=idle:title=aGk%", Status(StatusState::idle)},
        {"state=idle:title=" + std::string(257, 'A'), std::nullopt},
        {"state=idle:msg=aB", std::nullopt},
        {"state=idle:title=:msg=", Status(StatusState::idle).title("").message("")},
    };
    for (const auto& c : cases) {
        const auto report = parseReport(c.payload);
        if (!c.record) {
            EXPECT_FALSE(report) << c.payload;
            continue;
        }
        ASSERT_TRUE(report) << c.payload;
        // For rows that expect a record, this also checks that the skipped parts left no trace in
        // it.
        EXPECT_EQ(report->record, c.record) << c.payload;
    }
}

TEST(ProgramStatusReportParse, Ids) {
    const std::string s32(32, 's');
    // Three segments of 32, three slashes and 29 more bytes make 128. One more `t` gives a last
    // segment of 30, still allowed, so only the total limit can refuse it.
    const std::string id128 = s32 + "/" + s32 + "/" + s32 + "/" + std::string(29, 't');
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"a", true},
        {"a/b", true},
        {"A-z.0_9+x/y", true},
        {"a/b/c/d/e/f/g/h", true},
        {"a/b/c/d/e/f/g/h/i", false},
        {s32, true},
        {s32 + "s", false},
        {id128, true},
        {id128 + "t", false},
        {"a//b", false},
        {"/a", false},
        {"a/", false},
        {"/", false},
        {"", false},
        {"a b", false},
        {"a,b", false},
        {"a=b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgramStatusReport::validId(bytesOf(c.id)), c.valid) << c.id;
        // An id that fails rejects the whole report, an empty one included.
        const auto report = parseReport("id=" + c.id + ":state=idle");
        // The same table runs through `parse`, which shows that a bad id is never just skipped.
        EXPECT_EQ(report.has_value(), c.valid) << c.id;
        if (report) {
            EXPECT_EQ(report->id, c.id);
        }
    }
    // Leaving the id out means the empty id, whereas writing `id=` with no value is an error.
    EXPECT_EQ(parseReport("state=idle")->id, "");
}

TEST(ProgramStatusReportParse, ClearReports) {
    // Extra fields beside `clear` are ignored, while a wrong letter case or a bad id rejects the
    // request.
    const struct {
        std::string payload;
        std::optional<std::string> clearedId;
    } cases[] = {
        {"id=a/b:state=clear", "a/b"},
        {"state=clear", ""},
        {"state=clear:progress=5:app=tool:kind=auth", ""},
        {"state=Clear", std::nullopt},
        {"id=a/:state=clear", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto report = parseReport(c.payload);
        ASSERT_EQ(report.has_value(), c.clearedId.has_value()) << c.payload;
        if (!report) continue;
        EXPECT_TRUE(report->clear) << c.payload;
        EXPECT_EQ(report->id, *c.clearedId) << c.payload;
        // A clear carries no record, so a caller has to test `clear` before using it.
        EXPECT_FALSE(report->record) << c.payload;
    }
}

TEST(ProgramStatusReportParse, TrimDropsWhitespaceAndLineControlsOnly) {
    const auto trimmed = [](std::string_view text) {
        const auto out = ProgramStatusReport::trim(bytesOf(text));
        return std::string(out.begin(), out.end());
    };
    EXPECT_EQ(trimmed(" \t\n\v\f\rab c\r\n "), "ab c");
    // 0x08 and 0x0E sit just outside the trimmed range 0x09 to 0x0D and must survive at both ends.
    EXPECT_EQ(trimmed("\x08x\x0e"), "\x08x\x0e");
    EXPECT_EQ(trimmed("  "), "");
}

// ---- Base64 texts

TEST(ProgramStatusReportDecodeText, StrictBase64) {
    // `aA` holds the bits 011010 000000: the first eight are `h` and the four left over are zero.
    // `aB` ends in 0001 instead, so it is refused even though its first eight bits are the same.
    const struct {
        std::string input;
        std::optional<std::string> text;
    } cases[] = {
        {"", ""},
        {"aA==", "h"},
        {"aA", "h"},
        {"aGk=", "hi"},
        {"aGk", "hi"},
        {"aGVsbG8h", "hello!"},
        // Lengths and padding.
        {"a", std::nullopt},
        {"aGVsb", std::nullopt},
        {"aA=", std::nullopt},
        {"aA===", std::nullopt},
        {"aGk==", std::nullopt},
        {"aGVs=", std::nullopt},
        {"aGVs==", std::nullopt},
        {"aA=A", std::nullopt},
        {"aA=a=", std::nullopt},
        {"=", std::nullopt},
        {"==", std::nullopt},
        // Non-zero bits left over in the last group.
        {"aB", std::nullopt},
        {"aB==", std::nullopt},
        {"aGl", std::nullopt},
        {"aGl=", std::nullopt},
        // Only the standard alphabet.
        {"aG-_", std::nullopt},
        {"aG.k", std::nullopt},
        {"aG k", std::nullopt},
        // Valid UTF-8 only.
        {base64("\xff"), std::nullopt},
        {base64("caf\xc3"), std::nullopt},
        {base64("\xed\xa0\x80"), std::nullopt},
        {base64("caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x9a\x80"), "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x9a\x80"},
        // No control characters, C1 included; U+00A0 is not one.
        {base64("a\nb"), std::nullopt},
        {base64("a\tb"), std::nullopt},
        {base64(std::string("a\0b", 3)), std::nullopt},
        {base64("a\x7f"), std::nullopt},
        {base64("a\xc2\x80"), std::nullopt},
        {base64("a\xc2\x9f"), std::nullopt},
        {base64("a\xc2\xa0"), "a\xc2\xa0"},
        {base64("\x1b]0;x\x07"), std::nullopt},
    };
    // The limit of 2048 is far above these inputs, so a refusal comes from the encoding or the
    // text and not from its length.
    for (const auto& c : cases)
        EXPECT_EQ(decodeText(c.input, 2048), c.text) << ::testing::PrintToString(c.input);
}

TEST(ProgramStatusReportDecodeText, DecodedLengthLimits) {
    const std::string title192(192, 't');
    const std::string title256 = base64(title192);
    // 192 bytes are 64 groups of three, which take 256 characters without padding, so both title
    // limits are met exactly.
    ASSERT_EQ(title256.size(), 256u);
    EXPECT_EQ(decodeText(title256, 192), title192);
    // 193 bytes encode to 260 characters, which `parse` would refuse by length alone; calling
    // `decodeText` directly tests the decoded limit.
    EXPECT_EQ(decodeText(base64(std::string(193, 't')), 192), std::nullopt);

    auto report = parseReport("state=idle:title=" + title256);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->record->title, title192);

    // 2732 characters can hold 2049 bytes; one more than a message may carry.
    const std::string longest = base64(std::string(2049, 'm'));
    ASSERT_EQ(longest.size(), 2732u);
    EXPECT_FALSE(parseReport("state=idle:msg=" + longest));
    // 2048 is 682 groups of three plus two bytes, so the last group ends in a single `=`; cutting
    // the text to 2731 characters below removes just that.
    const std::string fits = base64(std::string(2048, 'm'));
    ASSERT_EQ(fits.size(), 2732u);
    report = parseReport("state=idle:msg=" + fits);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->record->message, std::string(2048, 'm'));
    // Without its padding the same message is still accepted.
    EXPECT_EQ(parseReport("state=idle:msg=" + fits.substr(0, 2731))->record->message, std::string(2048, 'm'));
}

} // namespace
} // namespace pallux
