// The program's one log sink: "[LEVEL] target message" + LF on standard error.
#pragma once

#include "shell/log.hpp"

namespace zq::lib {

class StderrLogger final : public log::Logger {
public:
    // `fd` is standard error in the product; tests hand in a pipe.
    explicit StderrLogger(log::LevelFilter max_level = log::LevelFilter::Info, int fd = 2)
        : max_level_(max_level), fd_(fd) {}

    bool enabled(const log::Metadata& metadata) const override;
    void log(const log::Record& record) override;
    void flush() override {}

private:
    log::LevelFilter max_level_;
    int fd_;
};

// Start-up step one: offer a StderrLogger at level Info to the facade and, when
// it was accepted, open the facade's global level to Info.
void install_log_sink();

}  // namespace zq::lib
