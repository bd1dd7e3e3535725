// Writing the program file out of a raw DEFLATE stream: content, progress, errors, safety.
#include "payload/payload.h"

#include <array>
#include <string>
#include <vector>

#include "core/paths.h"
#include "payload/crc32.h"
#include "support/test_support.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

using testing::FileHolder;
using testing::TempDir;

std::wstring fixture_path(std::wstring_view name) {
  return join_path(join_path(testing::build_dir(), L"fixtures\\payload"), name);
}

std::string fixture(std::wstring_view name) {
  std::optional<std::string> bytes = testing::read_file(fixture_path(name));
  if (!bytes) ADD_FAILURE() << "missing fixture " << win::to_utf8(name);
  return bytes.value_or(std::string());
}

std::span<const uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The CRC-32 that the fixture script stored beside a stream: that of the program it stands for.
uint32_t fixture_crc32(std::wstring_view stream_name) {
  std::string text = fixture(std::wstring(stream_name) + L".crc32");
  return static_cast<uint32_t>(std::stoul(text.empty() ? "0" : text, nullptr, 16));
}

// Records every progress value.
struct Progress {
  std::vector<double> values;
  std::function<void(double)> callback() {
    return [this](double f) { values.push_back(f); };
  }
};

void expect_sound_progress(const std::vector<double>& values) {
  ASSERT_FALSE(values.empty());
  EXPECT_GT(values.front(), 0.0);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_LE(values[i], 1.0) << "call " << i;
    if (i > 0) {
      EXPECT_GE(values[i], values[i - 1]) << "call " << i;
    }
  }
  EXPECT_EQ(values.back(), 1.0);
}

struct StreamCase {
  const wchar_t* stream;
  const wchar_t* program;
  size_t min_calls;
  size_t max_calls;
};

TEST(Payload, WritesStreamsOfRealEncodersByteForByte) {
  const auto cases = std::to_array<StreamCase>({
      {L"small.zlib.deflate", L"small.bin", 1, 8},
      {L"small.gzip.deflate", L"small.bin", 1, 8},
      {L"small.libdeflate.deflate", L"small.bin", 1, 8},
      {L"small.stored.deflate", L"small.bin", 9, 12},  // ten 32 KiB windows of stored blocks
      {L"large.deflate", L"large.bin", 95, 110},       // about a hundred windows
      {L"empty.deflate", L"empty.bin", 0, 0},          // no piece, so no call
  });
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(win::to_utf8(c.stream));
    TempDir dir;
    const std::wstring target = dir / L"vorlen.exe";
    std::string stream = fixture(c.stream);
    std::string program = fixture(c.program);
    Progress progress;
    Result<uint64_t> written =
        write_payload_from(as_bytes(stream), fixture_crc32(c.stream), target, progress.callback());
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*written, program.size());
    std::optional<std::string> result = testing::read_file(target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), program.size());
    EXPECT_TRUE(*result == program) << "content differs";
    EXPECT_FALSE(testing::path_exists(dir / L"vorlen.exe.new"));
    EXPECT_GE(progress.values.size(), c.min_calls);
    EXPECT_LE(progress.values.size(), c.max_calls);
    if (!program.empty()) expect_sound_progress(progress.values);
  }
}

TEST(Payload, EmbeddedProgramIsAvailableAndWritten) {
  EXPECT_TRUE(payload_available());
  TempDir dir;
  Result<> checked = check_payload();
  EXPECT_TRUE(checked) << checked.error().text();
  Progress progress;
  Result<uint64_t> written = write_payload(dir / L"vorlen.exe", progress.callback());
  ASSERT_TRUE(written) << written.error().text();
  std::optional<std::string> result = testing::read_file(dir / L"vorlen.exe");
  ASSERT_TRUE(result);
  EXPECT_EQ(*written, result->size());
  ASSERT_GE(result->size(), 2u);
  EXPECT_EQ(result->substr(0, 2), "MZ");
  expect_sound_progress(progress.values);
  std::optional<std::string> embedded = testing::read_file(testing::embedded_program_path());
  ASSERT_TRUE(embedded) << "the program the build embedded";
  EXPECT_TRUE(*embedded == *result);
}

// The check before a run's first line reads the stream as the build wrote it, against the
// stream's own CRC-32: any byte changed, a file cut short, or another CRC is the damaged file.
TEST(Payload, TheStreamCheckFindsAnyChangeToTheStretch) {
  enum class Damage { none, bit_flipped, cut_short, program_crc };
  struct Case {
    const char* what;
    Damage damage;
  };
  const auto cases = std::to_array<Case>({
      {"the whole stream between other bytes", Damage::none},
      {"one bit flipped in its middle", Damage::bit_flipped},
      {"a file that ends inside it", Damage::cut_short},
      {"the program's CRC-32 given for the stream's", Damage::program_crc},
  });
  const std::string stream = fixture(L"large.deflate");
  ASSERT_GT(stream.size(), 600000u) << "a stream of several read buffers";
  const uint32_t stream_crc32 = crc32_update(0, as_bytes(stream));
  const std::string before(1000, 'b'), after(500, 'a');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string stretch = stream;
    if (c.damage == Damage::bit_flipped) stretch[stretch.size() / 2] ^= 0x10;
    if (c.damage == Damage::cut_short) stretch.resize(stretch.size() - 1);
    const std::wstring source = dir / L"setup.bin";
    testing::write_file(source, before + stretch + (c.damage == Damage::cut_short ? "" : after));
    const uint32_t expected =
        c.damage == Damage::program_crc ? fixture_crc32(L"large.deflate") : stream_crc32;
    Result<> checked = check_payload_stream_in_file(source, before.size(), stream.size(), expected);
    if (c.damage == Damage::none) {
      EXPECT_TRUE(checked) << checked.error().text();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_TRUE(is_damaged_payload(checked.error())) << checked.error().text();
  }
  TempDir dir;
  Result<> missing = check_payload_stream_in_file(dir / L"no-such-setup.exe", 0, 10, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), SetupError::io(ERROR_FILE_NOT_FOUND).text());
}

// The setup reads its stream from a stretch of its own file; the same reader on fixture files:
// a stretch between other bytes, one of many read buffers, and a file that ends inside it.
TEST(Payload, StreamFromAFileStretchIsReadThroughAFixedBuffer) {
  struct Case {
    const char* what;
    const wchar_t* stream;
    const wchar_t* program;
    size_t kept;        // bytes of the stream that the file holds (npos: all)
    const char* error;  // nullptr: written
  };
  const auto cases = std::to_array<Case>({
      {"a stretch between other bytes", L"small.zlib.deflate", L"small.bin", std::string::npos,
       nullptr},
      {"a stream of many read buffers", L"large.deflate", L"large.bin", std::string::npos, nullptr},
      {"a file that ends inside the stream", L"small.zlib.deflate", L"small.bin", 60000,
       DAMAGED_PAYLOAD_TEXT.data()},
  });
  const std::string before(1000, 'b'), after(500, 'a');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string stream = fixture(c.stream);
    const std::wstring source = dir / L"setup.bin";
    testing::write_file(source, before + stream.substr(0, c.kept) +
                                    (c.kept == std::string::npos ? after : std::string()));
    const std::wstring target = dir / L"vorlen.exe";
    testing::write_file(target, "old program");
    Progress progress;
    Result<uint64_t> written = write_payload_from_file(
        source, before.size(), stream.size(), fixture_crc32(c.stream), target, progress.callback());
    EXPECT_FALSE(testing::path_exists(dir / L"vorlen.exe.new"));
    Result<> checked =
        check_payload_in_file(source, before.size(), stream.size(), fixture_crc32(c.stream));
    if (c.error) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().text(), c.error);
      EXPECT_TRUE(is_damaged_payload(written.error()));
      EXPECT_EQ(testing::read_file(target), "old program");
      ASSERT_FALSE(checked);
      EXPECT_TRUE(is_damaged_payload(checked.error()));
      continue;
    }
    EXPECT_TRUE(checked) << checked.error().text();
    ASSERT_TRUE(written) << written.error().text();
    const std::string program = fixture(c.program);
    EXPECT_EQ(*written, program.size());
    EXPECT_TRUE(testing::read_file(target) == program);
    expect_sound_progress(progress.values);
  }
  TempDir dir;
  Result<uint64_t> missing =
      write_payload_from_file(dir / L"no-such-setup.exe", 0, 10, 0, dir / L"vorlen.exe", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), SetupError::io(ERROR_FILE_NOT_FOUND).text());
}

TEST(Payload, LeftoverTemporaryIsOverwrittenFromItsStart) {
  TempDir dir;
  const std::wstring target = dir / L"vorlen.exe";
  testing::write_file(target, "old program");
  // Longer than the new program, so a missing truncation would show.
  testing::write_file(dir / L"vorlen.exe.new", std::string(700000, 'x'));
  std::string program = fixture(L"small.bin");
  std::string stream = fixture(L"small.zlib.deflate");
  Result<uint64_t> written =
      write_payload_from(as_bytes(stream), fixture_crc32(L"small.zlib.deflate"), target, nullptr);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_TRUE(testing::read_file(target) == program);
  EXPECT_FALSE(testing::path_exists(dir / L"vorlen.exe.new"));
}

struct BadStreamCase {
  const wchar_t* stream;  // nullptr: an empty stream
  bool writes_before_failing;
};

// A stream that does not decode, anywhere in it, is a damaged setup file: only a new download
// helps, so its text says so (never a step's "Try again"). The check before a run finds each.
TEST(Payload, BadStreamsAreADamagedFileAndLeaveTheTargetAlone) {
  const auto cases = std::to_array<BadStreamCase>({
      {L"small.truncated.deflate", true},
      {nullptr, false},
      {L"small.damaged-header.deflate", false},
      {L"small.damaged-stored.deflate", true},
  });
  for (const BadStreamCase& c : cases) {
    SCOPED_TRACE(c.stream ? win::to_utf8(c.stream) : "empty");
    TempDir dir;
    const std::wstring target = dir / L"vorlen.exe";
    testing::write_file(target, "old program");
    std::string stream = c.stream ? fixture(c.stream) : std::string();
    Progress progress;
    Result<uint64_t> written = write_payload_from(
        as_bytes(stream), fixture_crc32(L"small.zlib.deflate"), target, progress.callback());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), SetupError::Kind::Io);
    EXPECT_EQ(written.error().text(), DAMAGED_PAYLOAD_TEXT);
    EXPECT_TRUE(is_damaged_payload(written.error()));
    EXPECT_EQ(testing::read_file(target), "old program");
    // What was written before the failure goes with its temporary file.
    EXPECT_FALSE(testing::path_exists(dir / L"vorlen.exe.new"));
    EXPECT_EQ(!progress.values.empty(), c.writes_before_failing);
    Result<> checked = check_payload_in(as_bytes(stream), fixture_crc32(L"small.zlib.deflate"));
    ASSERT_FALSE(checked);
    EXPECT_TRUE(is_damaged_payload(checked.error()));
  }
}

// A damaged download can inflate without a decoder error to bytes that are not the program; the
// CRC-32 stored by the build catches it before the move, and so does any other stored CRC.
TEST(Payload, ProgramWhoseCrcDiffersIsRefusedAndTheTargetStays) {
  struct Case {
    const char* what;
    const wchar_t* stream;
    uint32_t expected_crc32;
  };
  const auto cases = std::to_array<Case>({
      {"stream inflating to wrong bytes", L"small.wrong-bytes.deflate",
       fixture_crc32(L"small.wrong-bytes.deflate")},
      {"right bytes, another program's CRC", L"small.zlib.deflate",
       fixture_crc32(L"large.deflate")},
      {"empty program, CRC off by one bit", L"empty.deflate", fixture_crc32(L"empty.deflate") ^ 1u},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<> checked = check_payload_in(as_bytes(fixture(c.stream)), c.expected_crc32);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(is_damaged_payload(checked.error()));
    for (bool old_program : {true, false}) {
      SCOPED_TRACE(old_program ? "over an old program" : "no program yet");
      TempDir dir;
      const std::wstring target = dir / L"vorlen.exe";
      if (old_program) testing::write_file(target, "old program");
      std::string stream = fixture(c.stream);
      Progress progress;
      Result<uint64_t> written =
          write_payload_from(as_bytes(stream), c.expected_crc32, target, progress.callback());
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind(), SetupError::Kind::Io);
      EXPECT_EQ(written.error().text(), "This setup file is damaged. Download Vorlen Setup again.");
      if (old_program) {
        EXPECT_EQ(testing::read_file(target), "old program");
      } else {
        EXPECT_FALSE(testing::path_exists(target));
      }
      EXPECT_FALSE(testing::path_exists(dir / L"vorlen.exe.new")) << "the damaged program stays";
    }
  }
}

TEST(Payload, MissingFolderFailsWithTheSystemError) {
  TempDir dir;
  std::string stream = fixture(L"small.zlib.deflate");
  Result<uint64_t> written =
      write_payload_from(as_bytes(stream), fixture_crc32(L"small.zlib.deflate"),
                         dir / L"missing\\vorlen.exe", nullptr);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(written.error().text(), SetupError::io(ERROR_PATH_NOT_FOUND).text());
}

// Windows refuses to replace a file that another process holds open (or runs from): MoveFileExW
// fails with access denied, and the rename by handle with POSIX semantics cannot replace it
// either. Wine gives the same access denied (its rename by handle fails with 87, reported as the
// first error), so this holds on both.
TEST(Payload, TargetInUseStaysUnchangedAndNoTemporaryIsLeft) {
  std::string program = fixture(L"small.bin");
  std::string stream = fixture(L"small.zlib.deflate");
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running program" : "file held open");
    TempDir dir;
    const std::wstring target = dir / L"vorlen.exe";
    std::optional<FileHolder> holder;
    win::unique_handle process;
    std::optional<std::string> old;
    if (running) {
      ASSERT_TRUE(::CopyFileW(testing::helper_path(L"sleeper").c_str(), target.c_str(), FALSE));
      old = testing::read_file(target);
      process = testing::start_process(target, L"-1");
      ASSERT_TRUE(process);
    } else {
      testing::write_file(target, "old program");
      old = "old program";
      holder.emplace(target);
      ASSERT_TRUE(holder->holding());
    }
    Result<uint64_t> written =
        write_payload_from(as_bytes(stream), fixture_crc32(L"small.zlib.deflate"), target, nullptr);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(written.error().text(), SetupError::io(ERROR_ACCESS_DENIED).text());
    if (process) {
      ::TerminateProcess(process.get(), 0);
      ::WaitForSingleObject(process.get(), 10000);
    }
    if (holder) holder->release();
    EXPECT_TRUE(testing::read_file(target) == old);
    EXPECT_FALSE(testing::path_exists(dir / L"vorlen.exe.new"));
  }
}

// A setup ended by force while it writes: the old program is whole, the temporary file partial.
TEST(Payload, KilledWriterLeavesTheOldProgramIntact) {
  TempDir dir;
  const std::wstring target = dir / L"vorlen.exe";
  testing::write_file(target, "old program");
  std::wstring event_name = L"vorlen-payload-test-" + std::to_wstring(::GetCurrentProcessId());
  win::unique_handle started(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
  win::unique_handle writer = testing::start_process(
      testing::helper_path(L"payload_writer"),
      L"\"" + fixture_path(L"large.deflate") + L"\" \"" + target + L"\" " + event_name + L" 50");
  ASSERT_TRUE(writer);
  HANDLE waits[] = {started.get(), writer.get()};
  ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, 30000), WAIT_OBJECT_0);
  ::Sleep(200);
  ASSERT_TRUE(::TerminateProcess(writer.get(), 9));
  ::WaitForSingleObject(writer.get(), 10000);
  EXPECT_EQ(testing::read_file(target), "old program");
  std::optional<std::string> temporary = testing::read_file(dir / L"vorlen.exe.new");
  ASSERT_TRUE(temporary);
  EXPECT_GT(temporary->size(), 0u);
  EXPECT_LT(temporary->size(), fixture(L"large.bin").size());
}

// A full disk: the write fails with the system's error and the old program stays. Needs a small
// drive, given as VORLEN_TEST_FULL_DISK by tests/run-with-full-disk (a tmpfs mapped into Wine).
TEST(Payload, FullDiskFailsKeepsTheOldProgramAndFreesTheDisk) {
  std::optional<std::wstring> drive = win::try_environment_variable(L"VORLEN_TEST_FULL_DISK");
  if (!drive)
    GTEST_SKIP() << "no small drive given (VORLEN_TEST_FULL_DISK); run by the full-disk test";
  const std::wstring target = join_path(*drive, L"vorlen.exe");
  testing::write_file(target, "old program");
  std::string stream = fixture(L"large.deflate");
  Result<uint64_t> written =
      write_payload_from(as_bytes(stream), fixture_crc32(L"large.deflate"), target, nullptr);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), ERROR_DISK_FULL) << written.error().text();
  EXPECT_EQ(testing::read_file(target), "old program");
  // The partial program would keep the disk full.
  EXPECT_FALSE(testing::path_exists(join_path(*drive, L"vorlen.exe.new")));
  ::DeleteFileW(join_path(*drive, L"vorlen.exe.new").c_str());
  ::DeleteFileW(target.c_str());
}

}  // namespace
}  // namespace setup
