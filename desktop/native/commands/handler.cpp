/*
 * Dispatches a page's bridge call to the matching workstation command and answers it through the
 * call's responder. invoke_handler resolves the name with find_command. run then builds an
 * ArgReader, reads and checks the arguments, calls the command body, and resolves or rejects.
 * Argument errors and standard exceptions thrown anywhere in run become rejections, so a handled
 * call is answered once. The device commands hand the responder to a callback that answers later,
 * when their run ends.
 */
#include "commands/handler.hpp"

#include "commands/app_commands.hpp"
#include "commands/args.hpp"
#include "commands/log_write.hpp"
#include "commands/printing.hpp"
#include "commands/storage.hpp"

namespace zq::commands {
namespace {

// Answers a device run: null once the job was handed over, else its failure
// text.
DeviceDone device_answer(shell::Responder&& reply) {
    // The responder moves into a shared pointer so each copy of the callback answers through the
    // one responder. A failure text rejects, and no failure resolves with null.
    return [reply = std::make_shared<shell::Responder>(std::move(reply))](std::optional<std::string> failure) {
        if (failure) return reply->reject(*failure);
        reply->resolve_json("null");
    };
}

void run(Command command, shell::Invocation& call) {
    // Built before the switch, so arguments that are not an object refuse every command, even
    // those that read no arguments.
    const ArgReader args(call.command, call.args);
    shell::Responder& reply = call.responder;
    // The app identifier is passed to every settings and auth-session storage call below.
    const std::string& id = call.app->context().config.identifier;
    switch (command) {
        case Command::AppInfo: return reply.resolve_json(app_info_json(call.app->context()));
        case Command::LogWrite: {
            const auto record = read_log_record(args.value("record"));
            // A record that read_log_record turns down is refused under the key record, with its
            // error text as the detail.
            if (auto* error = std::get_if<std::string>(&record)) args.refuse("record", *error);
            log_write(std::get<LogRecordIn>(record));
            return reply.resolve_json("null");
        }
        // The device commands answer later, on the main loop, when their run
        // has ended; the responder goes with the run.
        case Command::ListPrinters:
            // After this move reply is empty, so this case must not answer again. The listing
            // callback answers later with the device list as JSON text.
            return list_printers([reply = std::make_shared<shell::Responder>(std::move(reply))](nlohmann::json devices) {
                reply->resolve_json(printer_devices_text(devices));
            });
        case Command::PrintRaw: {
            const auto data = args.bytes("data");
            const auto printer_name = args.optional_string("printerName");
            // optional_string has already refused a non-string, so this check only sees text, and
            // a name with a control character is refused before any device run. For print_raw,
            // data is read first, so bad data is reported ahead of a bad printer name.
            if (printer_name && !is_valid_printer_name(*printer_name))
                args.refuse("printerName",
                            invalid_value(*printer_name, "a printer name without control characters"));
            return print_raw(data, printer_name, device_answer(std::move(reply)));
        }
        case Command::OpenCashDrawer: {
            const auto printer_name = args.optional_string("printerName");
            if (printer_name && !is_valid_printer_name(*printer_name))
                args.refuse("printerName",
                            invalid_value(*printer_name, "a printer name without control characters"));
            return open_cash_drawer(printer_name, device_answer(std::move(reply)));
        }
        case Command::CheckUpdate: return reply.resolve_json(std::string(kNoUpdateJson));
        case Command::InstallUpdate: return reply.resolve_json("null");
        case Command::OpenCustomerDisplay: {
            if (auto error = open_customer_display(*call.app)) return reply.reject(*error);
            return reply.resolve_json("null");
        }
        case Command::ReadSettings: {
            const auto address = read_settings(id);
            return reply.resolve(address ? nlohmann::json(*address) : nlohmann::json(nullptr));
        }
        case Command::WriteSettings: {
            const std::string web_app_url = args.string("webAppUrl");
            auto saved = write_settings(id, web_app_url);
            if (auto* error = std::get_if<Rejected>(&saved)) return reply.reject(error->text);
            // The resolved value is the address as write_settings saved it, which may differ from
            // the text sent.
            return reply.resolve(std::get<std::string>(saved));
        }
        case Command::ReadAuthSession: {
            const auto session = read_auth_session(id);
            return reply.resolve(session ? nlohmann::json(*session) : nlohmann::json(nullptr));
        }
        case Command::WriteAuthSession: {
            const std::string session_json = args.string("sessionJson");
            if (auto error = write_auth_session(id, session_json)) return reply.reject(error->text);
            return reply.resolve_json("null");
        }
        case Command::ClearAuthSession: {
            if (auto error = clear_auth_session(id)) return reply.reject(error->text);
            return reply.resolve_json("null");
        }
    }
}

}  // namespace

std::optional<Command> find_command(std::string_view name) {
    // Switching on the length first means each name costs at most two exact comparisons. "app_info
    // " is 9 bytes, so it lands on the log_write and print_raw tests and fails both.
    switch (name.size()) {
        case 8:
            if (name == "app_info") return Command::AppInfo;
            break;
        case 9:
            if (name == "log_write") return Command::LogWrite;
            if (name == "print_raw") return Command::PrintRaw;
            break;
        case 12:
            if (name == "check_update") return Command::CheckUpdate;
            break;
        case 13:
            if (name == "list_printers") return Command::ListPrinters;
            if (name == "read_settings") return Command::ReadSettings;
            break;
        case 14:
            if (name == "install_update") return Command::InstallUpdate;
            if (name == "write_settings") return Command::WriteSettings;
            break;
        case 16:
            if (name == "open_cash_drawer") return Command::OpenCashDrawer;
            break;
        case 17:
            if (name == "read_auth_session") return Command::ReadAuthSession;
            break;
        case 18:
            if (name == "write_auth_session") return Command::WriteAuthSession;
            if (name == "clear_auth_session") return Command::ClearAuthSession;
            break;
        case 21:
            if (name == "open_customer_display") return Command::OpenCustomerDisplay;
            break;
        default: break;
    }
    return std::nullopt;
}

bool invoke_handler(shell::Invocation&& invocation) {
    const auto command = find_command(invocation.command);
    // An unknown name returns before anything touches the responder.
    if (!command) return false;
    try {
        run(*command, invocation);
    } catch (const ArgRejection& rejection) {
        invocation.responder.reject(rejection.text);
    } catch (const std::exception& error) {
        // Nothing a page sends may end the shell; an unexpected failure
        // answers like any other refusal.
        invocation.responder.reject(error.what());
    }
    return true;
}

}  // namespace zq::commands
