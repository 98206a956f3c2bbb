#include "lib/startup.hpp"

#include "commands/handler.hpp"
#include "commands/printing.hpp"
#include "commands/storage.hpp"
#include "lib/config.hpp"
#include "lib/downloads.hpp"
#include "lib/main_window.hpp"
#include "lib/stderr_logger.hpp"
#include "lib/stop_signals.hpp"
#include "platform/paths.hpp"
#include "shell/application.hpp"
#include "shell/log.hpp"
#include "shell/supervisor.hpp"

#include <glib.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zq::lib {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "create-app-context";

std::vector<std::string> g_args;
shell::SetupHook g_setup = setup_main_window;
bool g_restarted = false;  // started again by the supervisor after an abnormal end

// Fatal-error report of a thread, written straight to standard error.
void report_fatal(const std::string& thread, const std::string& message) {
    std::string line = "fatal error in thread '" + thread + "': " + message + "\n";
    (void)!::write(2, line.data(), line.size());
}

// GLib, GTK and WebKit messages go through the same sink as our own records,
// with their log domain as the target.
GLogWriterOutput glib_log_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    log::Level level = log::Level::Info;
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        level = log::Level::Error;
    else if (flags & G_LOG_LEVEL_WARNING)
        level = log::Level::Warn;
    else if (flags & G_LOG_LEVEL_DEBUG)
        level = log::Level::Debug;
    if (!log::admits(log::max_level(), level)) return G_LOG_WRITER_HANDLED;
    std::string_view domain = "glib", message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        std::string_view value = fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                                      : std::string_view(static_cast<const char*>(fields[i].value),
                                                                         static_cast<std::size_t>(fields[i].length));
        if (key == "GLIB_DOMAIN") domain = value;
        if (key == "MESSAGE") message = value;
    }
    log::dispatch(log::Record{{level, domain}, message});
    return G_LOG_WRITER_HANDLED;
}

// A process started without standard error must not later write log lines
// into whatever file happens to take descriptor 2.
void guard_stderr() {
    if (::fcntl(2, F_GETFD) == -1) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0 && null != 2) {
            ::dup2(null, 2);
            ::close(null);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe loses the line, not the process
}

struct ContextThread {
    const shell::EmbeddedAssets* assets;
    std::optional<shell::AppContext> context;
    std::string failure;
};

void* context_thread_main(void* data) {
    auto* job = static_cast<ContextThread*>(data);
    pthread_setname_np(pthread_self(), "create-app-ctx");
    try {
        job->context = context_thread_body(*job->assets);
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

shell::AppContext context_thread_body(const shell::EmbeddedAssets& assets) { return build_app_context(assets); }

void run() {
    install_log_sink();
    // Before GLib or any thread reads them.
    for (const auto& fix : platform::drop_relative_xdg_dirs())
        log::write(log::Level::Warn, log::kLibTarget, "{}={} is not an absolute path: {}", fix.name, fix.was,
                   fix.value ? "its relative folders are ignored" : "ignored");
    g_log_set_writer_func(glib_log_writer, nullptr, nullptr);

    shell::AppBuilder builder;
    builder.plugin_single_instance(on_second_instance)
        .invoke_handler(commands::invoke_handler)
        .setup(g_setup)
        .downloads(download_options())
        .restarted(g_restarted);

    ContextThread job{&shell::kEmbeddedAssets, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attr, context_thread_main, &job); rc != 0) {
        pthread_attr_destroy(&attr);
        throw shell::FatalError{"main", std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc)};
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) {
        report_fatal(kContextThreadName, job.failure);
        static constexpr char kLine[] = "the generated application context failed fatally during its creation\n";
        (void)!::write(2, kLine, sizeof kLine - 1);
        std::_Exit(101);
    }

    auto built = builder.build(std::move(*job.context), g_args);
    if (std::holds_alternative<shell::AppBuilder::SecondInstance>(built)) std::exit(0);
    if (auto* error = std::get_if<shell::AppBuilder::BuildError>(&built)) {
        std::string line = "Zelqora exited with an error: " + error->text + "\n";
        (void)!::write(2, line.data(), line.size());
        std::exit(2);
    }
    auto& app = std::get<std::unique_ptr<shell::App>>(built);
    // This process is the user's one workstation: copies and job files that
    // a killed one left behind go now.
    commands::remove_stale_temp_files(kIdentifier);
    commands::remove_stale_job_files();
    end_device_jobs_on_stop_signals();
    const int status = app->run();
    std::exit(status);
}

void main_entry() { run(); }

int process_entry(int argc, char** argv, shell::SetupHook setup) {
    g_setup = std::move(setup);
    return process_entry(argc, argv);
}

int process_entry(int argc, char** argv) {
    guard_stderr();
    // The supervisor's own lines go through the same sink.
    install_log_sink();
    g_args.assign(argv, argv + argc);
    return shell::supervise([](bool restarted) {
        g_restarted = restarted;
        try {
            main_entry();
        } catch (const shell::FatalError& fatal) {
            report_fatal(fatal.thread, fatal.message);
            return 101;
        }
        return 0;
    });
}

}  // namespace zq::lib
