// Downloads a page of the application's own origin may start: which addresses
// become downloads, and what the application tells the shell about them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace zq::shell {

// True for the addresses whose navigation is turned into a download instead of
// being refused: blob addresses of the application's own origin
// ("blob:zelqora://localhost/…") and data addresses. Such an address is never
// shown in a window.
bool is_download_address(std::string_view uri);

// The channel of the download script (below) to the shell.
inline constexpr std::string_view kDownloadChannel = "zqDownload";

// Injected into the top-level document of every window that saves downloads.
// A page's navigation to a download address becomes a download only once the
// shell has answered for it, and a later navigation of the page cancels it
// before that: several download links clicked together would lose all but the
// last. So the script lets one download link (an "a" or "area" element with a
// `download` name and a download address) navigate at a time: it announces the
// address and the name to the shell over the download channel, signed with
// the bridge token, and holds back any other download link clicked meanwhile
// (and the revocation of its blob address) until the shell answers that the
// announced one has become a download or is lost.
std::string download_script();

// One announced download: its address and the name the page gave it (the
// value of its `download` attribute, possibly empty).
struct DownloadRequest {
    std::string uri;
    std::string name;
};

// Reads a message of the download script; the refusal text when the message
// is not signed with the bridge token, is malformed, or names an address that
// is not a download address.
std::variant<DownloadRequest, std::string> read_download_message(std::string_view text);

// What the staff are told of a failed download beside its name.
enum class DownloadProblem {
    Other,
    NoSpace,       // the disk (or the user's quota) is full
    NoPermission,  // the folder may not be written to
};

// What the application gives the shell for downloads. Without a folder,
// downloads are refused like any other foreign navigation.
struct DownloadOptions {
    // The folder downloads are saved in (it may not exist yet), or the reason
    // there is none.
    std::function<std::variant<std::filesystem::path, std::string>()> folder;
    // The short notice shown in the window once the file is saved under
    // `file_name`, and the one shown when a download of `file_name` failed,
    // which names the problem; it stays until the user closes it.
    std::function<std::string(std::string_view file_name)> saved_notice;
    std::function<std::string(std::string_view file_name, DownloadProblem problem)> failed_notice;
    // The line below the shown notices that counts the failures that came
    // once four failure notices were shown (each is named in the log).
    std::function<std::string(int count)> more_failed_notice;
};

}  // namespace zq::shell
