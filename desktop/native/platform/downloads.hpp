// Files of downloads in the user's download folder: a safe name from the one
// the page suggested, a temporary file for the transfer, and the move to a
// free name once it is complete.
#pragma once

#include "shell/downloads.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zq::platform {

// The suggested file name made safe to create: no path separators (each
// becomes "_"), no control characters and no bidirectional overrides or
// isolates (which can disguise an extension), no leading dots or white space
// and no trailing white space, valid UTF-8, at most 240 bytes. The extension
// (a last dot and at most 15 bytes after it) is always kept: a longer name is
// shortened in its stem, and a stem left empty becomes "download" (".csv"
// gives "download.csv", "" gives "download").
std::string safe_file_name(std::string_view suggested);

// `name` with the number n before its extension: "report.csv", 2 gives
// "report (2).csv"; 0 gives `name` unchanged.
std::string numbered_file_name(std::string_view name, unsigned n);

// Why a download could not be saved: the system's error number (0 where
// none applies) and the text for the log.
struct DownloadFailure {
    int error = 0;
    std::string text;
};

// What the staff are told of a failure, from its error number: no room on
// the disk, no right to write in the folder, or anything else.
shell::DownloadProblem download_problem(int error);

struct PendingDownload {
    std::filesystem::path folder;
    std::string name;             // the safe name the file is meant to get
    std::filesystem::path part;   // the temporary file the transfer writes
};

// Creates the folder when it is missing and names a fresh temporary file in
// it for the transfer (hidden, the product word in its name); the file itself
// is not created. Gives the failure when the folder cannot be made.
std::variant<PendingDownload, DownloadFailure> begin_download(const std::filesystem::path& folder,
                                                              std::string_view suggested);

// Whether a file of `bytes` bytes can be written at the temporary file's
// name: the file is created, given that much room and removed. nullopt when
// it can; else why not (no room on the disk, no right to write there). The
// web view tells a download that failed on a full disk only as cancelled:
// this names the real reason, before the transfer and after a failure.
std::optional<DownloadFailure> check_room(const PendingDownload& pending, std::uint64_t bytes);

// Moves the complete transfer to the first free name of `name`, "name (1)",
// "name (2)" … and never replaces a file. Gives the final path; on failure
// the temporary file is removed and the failure given.
std::variant<std::filesystem::path, DownloadFailure> keep_download(const PendingDownload& pending);

// Removes what a failed or cancelled transfer left behind.
void discard_download(const PendingDownload& pending);

}  // namespace zq::platform
