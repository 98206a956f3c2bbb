#include "lib/downloads.hpp"

#include "platform/paths.hpp"

#include <string>

namespace zq::lib {

namespace {

// The file name isolated from the Arabic text around it, so its own
// direction cannot reorder the sentence.
std::string isolated(std::string_view name) { return "\u2068" + std::string(name) + "\u2069"; }

}  // namespace

shell::DownloadOptions download_options() {
    return shell::DownloadOptions{
        .folder = platform::user_download_dir,
        .saved_notice = [](std::string_view name) { return "تم حفظ الملف في مجلد التنزيلات: " + isolated(name); },
        .failed_notice =
            [](std::string_view name, shell::DownloadProblem problem) {
                std::string text = "تعذّر حفظ الملف: " + isolated(name);
                switch (problem) {
                    case shell::DownloadProblem::NoSpace:
                        return text + " (لا توجد مساحة كافية على القرص)";
                    case shell::DownloadProblem::NoPermission:
                        return text + " (لا يوجد إذن بالكتابة في مجلد التنزيلات)";
                    case shell::DownloadProblem::Other:
                        break;
                }
                return text;
            },
        .more_failed_notice =
            [](int count) { return "عدد الملفات الأخرى التي تعذّر حفظها: " + std::to_string(count); },
    };
}

}  // namespace zq::lib
