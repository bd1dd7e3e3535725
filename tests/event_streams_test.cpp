// The page's event streams: the broadcast, the replay for a stream that opens late, merging like
// events a slow reader has not taken, the end of a stream whose reader takes nothing, and serving
// a stream to a reader that may leave.
#include "shell/event_streams.h"

#include <atomic>
#include <functional>
#include <thread>

#include "install/failure_text.h"
#include "shell/page_events.h"
#include "support/test_support.h"

namespace setup {
namespace {

using namespace std::chrono_literals;
using Events = std::deque<std::string>;

std::string progress(int percent) {
  return event_text("setup://progress", "{\"percent\":" + std::to_string(percent) + "}");
}

void broadcast_progress(EventStreams& streams, int percent) {
  streams.broadcast("setup://progress", "{\"percent\":" + std::to_string(percent) + "}");
}

// What the stream holds now; fails the test when it is closed.
Events take_now(EventStream& stream) {
  Events events;
  EXPECT_TRUE(stream.take(events, 0ms)) << "the stream is closed";
  return events;
}

bool closed(EventStream& stream) {
  Events events;
  return !stream.take(events, 0ms);
}

// Waits up to ten seconds for `condition`.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// A reader that keeps what it is sent; the test makes it leave, or fail its sends.
class RecordingReader final : public StreamReader {
 public:
  bool send(std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (fail_sends) return false;
    sent_ += text;
    return true;
  }
  bool gone() override { return has_gone; }
  std::string sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  std::atomic<bool> has_gone{false};
  std::atomic<bool> fail_sends{false};

 private:
  std::mutex mutex_;
  std::string sent_;
};

// Serves one stream to the reader on a thread of its own.
class ServedStream {
 public:
  ServedStream(EventStreams& streams, RecordingReader& reader, StreamTimes times)
      : streams_(streams), thread_([&streams, &reader, times, this] {
          streams.serve(reader, "HEAD\n", times);
          ended = true;
        }) {}
  // A stream that a fault kept open ends here, so that a failing test does not hang.
  ~ServedStream() {
    if (!ended) streams_.close_all();
    thread_.join();
  }

  std::atomic<bool> ended{false};

 private:
  EventStreams& streams_;
  std::thread thread_;
};

constexpr StreamTimes QUICK_CHECKS{10ms, 1h};

TEST(EventText, EachLineOfThePayloadIsADataLine) {
  EXPECT_EQ(event_text("setup://progress", "{\"a\":1}"),
            "event: setup://progress\ndata: {\"a\":1}\n\n");
  EXPECT_EQ(event_text("e", "one\ntwo\n"), "event: e\ndata: one\ndata: two\ndata: \n\n");
}

TEST(EventStreams, EveryOpenStreamGetsEveryEventInOrderAndAClosedOneNoMore) {
  EventStreams streams;
  std::shared_ptr<EventStream> first = streams.open(), second = streams.open();
  broadcast_progress(streams, 1);
  broadcast_progress(streams, 2);
  EXPECT_EQ(take_now(*second), (Events{progress(1), progress(2)}));
  streams.close(second);
  broadcast_progress(streams, 3);
  EXPECT_EQ(take_now(*first), (Events{progress(1), progress(2), progress(3)}));
  EXPECT_TRUE(closed(*second));
  EXPECT_EQ(streams.open_count(), 1u);
}

TEST(EventStreams, ALateStreamGetsTheLastEventOnceThenOnlyNewOnes) {
  EventStreams streams;
  EXPECT_TRUE(take_now(*streams.open()).empty()) << "a replay before any event";
  broadcast_progress(streams, 1);
  broadcast_progress(streams, 2);
  std::shared_ptr<EventStream> late = streams.open();
  EXPECT_EQ(take_now(*late), Events{progress(2)});
  EXPECT_TRUE(take_now(*late).empty()) << "the replayed event came twice";
  broadcast_progress(streams, 3);
  EXPECT_EQ(take_now(*late), Events{progress(3)});
}

TEST(EventStreams, AForgottenEventIsNotReplayed) {
  EventStreams streams;
  broadcast_progress(streams, 40);
  streams.forget_last();
  EXPECT_TRUE(take_now(*streams.open()).empty());
  broadcast_progress(streams, 0);
  EXPECT_EQ(take_now(*streams.open()), Events{progress(0)});
}

TEST(EventStreams, TheEndingIsReplayedAfterTheLastEventUntilTheNextBroadcast) {
  EventStreams streams;
  std::shared_ptr<EventStream> open = streams.open();
  const std::string ok = event_text("setup://outcome", "{\"ok\":true}");
  broadcast_progress(streams, 100);
  streams.broadcast_ending("setup://outcome", "{\"ok\":true}");
  EXPECT_EQ(take_now(*open), (Events{progress(100), ok})) << "the open stream gets it at once";
  EXPECT_EQ(take_now(*streams.open()), (Events{progress(100), ok}));
  // A failed run forgets its progress; its ending still reaches a late page.
  streams.forget_last();
  EXPECT_EQ(take_now(*streams.open()), Events{ok});
  // The next run's first event drops the old ending.
  broadcast_progress(streams, 0);
  EXPECT_EQ(take_now(*streams.open()), Events{progress(0)});
}

TEST(EventStreams, AReaderThatFallsBehindGetsTheLatestProgressEveryStepAndDoneInOrder) {
  EventStreams streams;
  std::shared_ptr<EventStream> behind = streams.open();
  auto report = [&](double percent, const std::string& label) {
    Progress progress{percent, label};
    streams.broadcast(PROGRESS_EVENT, progress_event_json(progress),
                      progress_coalescing_key(progress));
  };
  auto shown = [](double percent, const std::string& label) {
    return event_text(PROGRESS_EVENT, progress_event_json({percent, label}));
  };
  for (int i = 0; i <= 200; ++i) report(i / 10.0, "Copying files");
  for (int i = 0; i <= 300; ++i) report(20 + i * 0.25, "Removing old files");
  report(95.5, "Copying files");
  report(96, "Creating shortcuts");
  report(100, "Done");
  streams.broadcast_ending(OUTCOME_EVENT, outcome_event_json({}));
  EXPECT_EQ(take_now(*behind),
            (Events{shown(20, "Copying files"), shown(95, "Removing old files"),
                    shown(95.5, "Copying files"), shown(96, "Creating shortcuts"),
                    shown(100, "Done"), event_text(OUTCOME_EVENT, "{\"ok\":true}")}));
  // Once taken, nothing is replaced: the next event of the same step comes as well.
  report(10, "Copying files");
  report(11, "Copying files");
  EXPECT_EQ(take_now(*behind), Events{shown(11, "Copying files")});
  // Two finishing events in a row are both kept.
  report(100, "Done");
  report(100, "Done");
  EXPECT_EQ(take_now(*behind), (Events{shown(100, "Done"), shown(100, "Done")}));
}

TEST(EventStreams, AReplayedProgressEventIsReplacedByANewerOneOfTheSameStep) {
  EventStreams streams;
  streams.broadcast(PROGRESS_EVENT, "{\"percent\":1}", "progress:Copying files");
  std::shared_ptr<EventStream> late = streams.open();
  streams.broadcast(PROGRESS_EVENT, "{\"percent\":2}", "progress:Copying files");
  EXPECT_EQ(take_now(*late), Events{event_text(PROGRESS_EVENT, "{\"percent\":2}")});
}

TEST(EventStreams, AStreamWhoseReaderTakesNothingIsClosedAndTheOthersGoOn) {
  EventStreams streams;
  std::shared_ptr<EventStream> stuck = streams.open(), full = streams.open();
  for (size_t i = 0; i < MAX_PENDING_EVENTS; ++i) broadcast_progress(streams, 1);
  // A stream holding as many events as it may is still open, and loses none of them.
  EXPECT_EQ(take_now(*full).size(), MAX_PENDING_EVENTS);
  broadcast_progress(streams, 2);
  EXPECT_TRUE(closed(*stuck));
  EXPECT_EQ(take_now(*full), Events{progress(2)});
}

TEST(EventStreams, ServingSendsTheHeadAndTheReplayOnceThenEachEventUntilTheReaderGoes) {
  EventStreams streams;
  broadcast_progress(streams, 1);
  RecordingReader reader;
  {
    ServedStream served(streams, reader, QUICK_CHECKS);
    ASSERT_TRUE(eventually([&] { return reader.sent() == "HEAD\n" + progress(1); }))
        << reader.sent();
    broadcast_progress(streams, 2);
    broadcast_progress(streams, 3);
    ASSERT_TRUE(eventually([&] { return reader.sent().ends_with(progress(3)); }));
    EXPECT_FALSE(served.ended);
    reader.has_gone = true;
    EXPECT_TRUE(eventually([&] { return served.ended.load(); })) << "a gone reader kept its stream";
  }
  EXPECT_EQ(reader.sent(), "HEAD\n" + progress(1) + progress(2) + progress(3));
  EXPECT_EQ(streams.open_count(), 0u);
}

TEST(EventStreams, AnIdleStreamSendsHeartbeatsAndEndsWhenASendFails) {
  EventStreams streams;
  RecordingReader reader;
  {
    ServedStream served(streams, reader, {10ms, 30ms});
    ASSERT_TRUE(eventually([&] { return reader.sent().starts_with("HEAD\n: keep-alive\n\n"); }))
        << reader.sent();
    reader.fail_sends = true;
    EXPECT_TRUE(eventually([&] { return served.ended.load(); }));
  }
  EXPECT_EQ(streams.open_count(), 0u);
}

TEST(EventStreams, ClosingAllEndsEveryServedStreamAndEveryLaterOne) {
  EventStreams streams;
  RecordingReader first, second;
  {
    ServedStream a(streams, first, QUICK_CHECKS), b(streams, second, QUICK_CHECKS);
    ASSERT_TRUE(eventually([&] { return streams.open_count() == 2; }));
    streams.close_all();
    EXPECT_TRUE(eventually([&] { return a.ended && b.ended; }));
  }
  EXPECT_EQ(streams.open_count(), 0u);
  EXPECT_TRUE(closed(*streams.open()));
  EXPECT_EQ(streams.open_count(), 0u);
}

// The outcome of a failed run carries its kind and the parts of its text beside it, each only
// when it has a value, with the key of the sentence that leads as the host decided it, so that
// the page only translates.
TEST(PageEvents, AFailedOutcomeCarriesItsKindAndThePartsOfItsText) {
  struct Case {
    const char* name;
    FailureDetails parts;
    std::string kind;
    std::string details;
  };
  FailureDetails too_long;
  too_long.reason = "installPathTooLong";
  too_long.file = "C:\\L";
  too_long.limit = 259;
  too_long.system = "S";
  too_long.changed.emplace();
  FailureDetails damaged;
  damaged.text = "Damaged.";
  damaged.text_key = "damagedPayload";
  damaged.changed.emplace();
  FailureDetails own_text;
  own_text.text = "Odd.";
  FailureDetails held;
  held.step = "removal";
  held.reason = "inUse";
  held.file = "C:\\V\\d.bin";
  held.holder = "Clip Editor";
  held.system = "S";
  held.after = std::vector<FailureItem>{{"shortcutNotBack", "C:\\D\\Vorlen.lnk", ""},
                                        {"noAutostart", "", ""}};
  FailureDetails replaced;
  replaced.step = "entry";
  replaced.reason = "other";
  replaced.file = "HKEY_CURRENT_USER\\E";
  replaced.system = "S";
  replaced.changed = std::vector<FailureItem>{{"newVersion", "C:\\V\\vorlen.exe", "C:\\V\\o.exe"}};
  const std::vector<Case> cases = {
      {"a too-long folder", too_long, "pathTooLong",
       R"({"reason":"installPathTooLong","lead":"installPathTooLong","file":"C:\\L","limit":259,)"
       R"("system":"S","changed":[]})"},
      {"an error's own text under its key", damaged, "damagedPayload",
       R"({"lead":"damagedPayload","text":"Damaged.","textKey":"damagedPayload","changed":[]})"},
      {"an error's own text without a key", own_text, "failed", R"({"text":"Odd."})"},
      {"a held file, named holder, after an uninstall", held, "stepFailed",
       R"({"step":"removal","reason":"inUse","lead":"whyInUse","file":"C:\\V\\d.bin",)"
       R"("holder":"Clip Editor",)"
       R"("system":"S","after":[{"item":"shortcutNotBack","path":"C:\\D\\Vorlen.lnk"},)"
       R"({"item":"noAutostart"}]})"},
      {"a new version left", replaced, "stepFailed",
       R"({"step":"entry","reason":"other","lead":"whyOther","file":"HKEY_CURRENT_USER\\E",)"
       R"("system":"S",)"
       R"("changed":[{"item":"newVersion","path":"C:\\V\\vorlen.exe","backup":"C:\\V\\o.exe"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_event_json(SetupError::message("T").with_details(c.parts)),
              R"({"ok":false,"error":"T","kind":")" + c.kind + R"(","details":)" + c.details + "}");
  }
  // Without parts, and once explained further (the parts' sentence is no longer the text).
  EXPECT_EQ(outcome_event_json(SetupError::message("T")),
            R"({"ok":false,"error":"T","kind":"failed"})");
  EXPECT_EQ(outcome_event_json(SetupError::message("T").with_details(damaged).followed_by("U")),
            R"({"ok":false,"error":"T U","kind":"failed"})");
  EXPECT_EQ(
      outcome_event_json(SetupError::busy()),
      R"({"ok":false,"error":")" + std::string(RUN_BUSY_TEXT) + R"(","kind":"busy","busy":true})");
  // The kind goes by the error's kind, whatever its text says.
  EXPECT_EQ(outcome_kind(SetupError::vorlen_running()), "vorlenRunning");
  EXPECT_EQ(outcome_kind(SetupError::message(std::string(RUN_BUSY_TEXT))), "failed");
  EXPECT_EQ(outcome_kind(step_failure(SetupError::io(ERROR_ACCESS_DENIED), FailedStep::uninstaller,
                                      L"C:\\V\\uninstall.exe", L"")),
            "stepFailed");
  EXPECT_EQ(outcome_event_json({}), R"({"ok":true})");
}

// Each progress event names its step by key beside the English label; a step without a key is
// the label alone, and events of one step replace each other under that key.
TEST(PageEvents, AProgressEventNamesItsStep) {
  EXPECT_EQ(progress_event_json({2, "Closing Vorlen", "closing"}),
            R"({"percent":2.0,"label":"Closing Vorlen","step":"closing"})");
  EXPECT_EQ(progress_event_json({10, "First"}), R"({"percent":10.0,"label":"First"})");
  EXPECT_EQ(progress_coalescing_key({40, "Copying files", "copying"}),
            progress_coalescing_key({60, "Kopieren", "copying"}));
  EXPECT_NE(progress_coalescing_key({40, "Copying files", "copying"}),
            progress_coalescing_key({40, "Copying files", "registering"}));
  EXPECT_EQ(progress_coalescing_key({100, "Done", "done"}), "");
}

}  // namespace
}  // namespace setup
