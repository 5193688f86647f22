#include "commands/command_table.h"

#include <array>
#include <exception>

#include "commands/encode.h"
#include "commands/external_link.h"
#include "document/open_document.h"

namespace dravo {

namespace {

using Work = std::function<Result<std::string>()>;

std::string not_built(std::string_view command) {
  return "Команда " + std::string(command) + " ещё не реализована";
}

}  // namespace

// Runs one call. Lives only for the duration of invoke().
struct CommandRunner {
  CommandTable& table;
  std::string_view command;
  const Json& args;
  Reply& reply;

  ArgReader arg_reader() const { return ArgReader(command, args); }

  // Hands `work` to a worker; an exception that escapes it is the abnormal
  // end of the command and answers `interrupted`: {reason}.
  void on_worker(const char* interrupted, Work work) {
    auto app = table.app_;  // the worker's own share of the state
    table.workers_.submit([command = std::string(command), interrupted, work = std::move(work),
                           reply = std::move(reply), app, &options = table.options_]() mutable {
      Result<std::string> answer;
      try {
        if (options.before_work) options.before_work(command, *app);
        answer = work();
      } catch (const std::exception& e) {
        answer = fail(interrupted, e.what());
      } catch (...) {
        answer = fail(interrupted, "unknown exception");
      }
      reply(std::move(answer));
    });
  }

  void not_built_on_worker(const char* interrupted) {
    on_worker(interrupted, [c = std::string(command)]() -> Result<std::string> { return fail(not_built(c)); });
  }

  void open_qvd() {
    auto path = arg_reader().take("path", decode_text);
    if (!path) return reply(fail(path.error()));
    on_worker("Загрузка QVD была прервана",
              [app = table.app_, &fs = *table.options_.file_system, path = Path(*path)]() -> Result<std::string> {
                auto identity = check_open_path(fs, path);
                if (!identity) return fail(identity.error());
                auto document = read_document(fs, path, *identity);
                if (!document) return fail(document.error());
                auto summary = install_document(*app, std::move(*document));
                if (!summary) return fail(summary.error());
                return to_json(*summary);
              });
  }

  void close_qvd() {
    auto slot = table.app_->document_slot->lock();
    if (!slot) return reply(fail(slot.error()));
    (**slot).reset();
    reply(std::string("null"));
  }

  void configure_query() {
    auto request = arg_reader().take("request", decode_query_request);
    if (!request) return reply(fail(request.error()));
    not_built_on_worker("Фильтрация QVD была прервана");
  }

  void get_field_values() {
    auto r = arg_reader();
    auto field_index = r.take("fieldIndex", decode_u64);
    if (!field_index) return reply(fail(field_index.error()));
    auto search = r.take("search", decode_text);
    if (!search) return reply(fail(search.error()));
    auto limit = r.take("limit", decode_u64);
    if (!limit) return reply(fail(limit.error()));
    not_built_on_worker("Чтение значений поля было прервано");
  }

  void get_rows() {
    auto r = arg_reader();
    auto offset = r.take("offset", decode_u64);
    if (!offset) return reply(fail(offset.error()));
    auto limit = r.take("limit", decode_u64);
    if (!limit) return reply(fail(limit.error()));
    auto fields = r.take("fieldIndices", decode_u64_list);
    if (!fields) return reply(fail(fields.error()));
    not_built_on_worker("Чтение строк QVD было прервано");
  }

  void save_metadata() {
    auto raw_header = arg_reader().take("rawHeader", decode_text);
    if (!raw_header) return reply(fail(raw_header.error()));
    not_built_on_worker("Сохранение QVD было прервано");
  }

  void save_metadata_as() {
    auto r = arg_reader();
    auto destination = r.take("destination", decode_text);
    if (!destination) return reply(fail(destination.error()));
    auto raw_header = r.take("rawHeader", decode_text);
    if (!raw_header) return reply(fail(raw_header.error()));
    not_built_on_worker("Сохранение QVD было прервано");
  }

  void scan_qvd_folder() {
    auto r = arg_reader();
    auto path = r.take("path", decode_text);
    if (!path) return reply(fail(path.error()));
    auto scan_id = r.take("scanId", decode_text);
    if (!scan_id) return reply(fail(scan_id.error()));
    not_built_on_worker("Сканирование папки QVD было прервано");
  }

  void open_external_url() {
    auto url = arg_reader().take("url", decode_text);
    if (!url) return reply(fail(url.error()));
    auto opened = dravo::open_external_url(*url, table.options_.url_opener);
    if (!opened) return reply(fail(opened.error()));
    reply(std::string("null"));
  }
};

struct CommandTable::Entry {
  std::string_view name;
  void (CommandRunner::*run)();
};

namespace {

constexpr std::array<CommandTable::Entry, 9> kCommands = {{
    {"open_qvd", &CommandRunner::open_qvd},
    {"close_qvd", &CommandRunner::close_qvd},
    {"configure_query", &CommandRunner::configure_query},
    {"get_field_values", &CommandRunner::get_field_values},
    {"get_rows", &CommandRunner::get_rows},
    {"save_metadata", &CommandRunner::save_metadata},
    {"save_metadata_as", &CommandRunner::save_metadata_as},
    {"scan_qvd_folder", &CommandRunner::scan_qvd_folder},
    {"open_external_url", &CommandRunner::open_external_url},
}};

}  // namespace

CommandTable::CommandTable(std::shared_ptr<AppState> app, EventSink events, CommandOptions options)
    : app_(std::move(app)), events_(std::move(events)), options_(std::move(options)) {}

CommandTable::~CommandTable() { workers_.wait_idle(); }

void CommandTable::invoke(std::string_view command, const Json& args, Reply reply) {
  for (const Entry& e : kCommands) {
    if (e.name == command) {
      CommandRunner runner{*this, command, args, reply};
      (runner.*e.run)();
      return;
    }
  }
  reply(fail("unknown command `" + std::string(command) + "`"));
}

}  // namespace dravo
