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

// What the application gives the shell for downloads. Without a folder,
// downloads are refused like any other foreign navigation.
struct DownloadOptions {
    // The folder downloads are saved in (it may not exist yet), or the reason
    // there is none.
    std::function<std::variant<std::filesystem::path, std::string>()> folder;
    // The short notice shown in the window once the file is saved under
    // `file_name`, and the one shown when a download of `file_name` failed.
    std::function<std::string(std::string_view file_name)> saved_notice;
    std::function<std::string(std::string_view file_name)> failed_notice;
};

}  // namespace zq::shell
