// Files of downloads in the user's download folder: a safe name from the one
// the page suggested, a temporary file for the transfer, and the move to a
// free name once it is complete.
#pragma once

#include <filesystem>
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

struct PendingDownload {
    std::filesystem::path folder;
    std::string name;             // the safe name the file is meant to get
    std::filesystem::path part;   // the temporary file the transfer writes
};

// Creates the folder when it is missing and names a fresh temporary file in
// it for the transfer (hidden, the product word in its name); the file itself
// is not created. Gives the error text when the folder cannot be made.
std::variant<PendingDownload, std::string> begin_download(const std::filesystem::path& folder,
                                                          std::string_view suggested);

// Moves the complete transfer to the first free name of `name`, "name (1)",
// "name (2)" … and never replaces a file. Gives the final path; on failure
// the temporary file is removed and the error text given.
std::variant<std::filesystem::path, std::string> keep_download(const PendingDownload& pending);

// Removes what a failed or cancelled transfer left behind.
void discard_download(const PendingDownload& pending);

}  // namespace zq::platform
