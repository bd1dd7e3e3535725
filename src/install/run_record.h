// The run's record on disk: each undo is written and flushed before its step changes anything, so
// that the next run puts back, or finishes, what a killed run left half done.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/transaction.h"

namespace setup {

// The folder of the records: beside the install folder, outside every folder that a run removes.
std::wstring records_dir(std::wstring_view install_dir);

// The record's text: a header line naming the format's version and the run's kind, one line per
// undo (fields separated by tabs; paths and names as UTF-8, bytes as hexadecimal), and
// "committed" once the run has committed. Pure text work. A line is nothing when a name holds a
// tab or a line feed (no file name does).
std::string record_header(bool uninstall);
std::optional<std::string> record_line(const Undo& undo);
inline constexpr std::string_view COMMITTED_LINE = "committed";
// The run ended and left the record to the cleanup after the setup (RunRecord::leave).
inline constexpr std::string_view ENDED_LINE = "ended";

struct ParsedRecord {
  bool uninstall = false;
  bool committed = false;
  bool ended = false;
  std::vector<Undo> undos;
};

// The record that `text` holds, or nothing when it is no record of this format's version. A last
// line without its line feed was being written when the run ended: its step never ran (a torn
// header is a record with no steps).
std::optional<ParsedRecord> parse_record(std::string_view text);

// What recovery says on standard error and in the log.
inline constexpr std::string_view RECOVERED_PUT_BACK =
    "An earlier run of Vorlen Setup was interrupted; what it changed was put back.";
inline constexpr std::string_view RECOVERED_FINISHED =
    "An earlier run of Vorlen Setup was interrupted; it was finished.";

// Reads the records of earlier runs in records_dir(install_dir): an uncommitted run is undone, a
// committed uninstall finished, and its record deleted; each says so in one line (but a run that
// had ended and only left its record to a cleanup that has not run yet). A record whose
// files cannot all be put back or deleted now (held by another program) stays, unsaid, for the
// next run, which says what it did once it is done.
// A file there that is no record of this format stays as it is. Only while the run lock is held
// (no other run is at work).
void recover_earlier_runs(std::wstring_view install_dir);

}  // namespace setup
