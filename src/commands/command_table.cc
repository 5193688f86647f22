#include "commands/command_table.h"

#include <array>
#include <exception>

#include "commands/encode.h"
#include "commands/external_link.h"
#include "catalog/catalog.h"
#include "document/open_document.h"
#include "export/export_result.h"
#include "query/query.h"
#include "save/save_document.h"

namespace dravo {

namespace {

using Work = std::function<Result<std::string>()>;

// Long-task adapter, to be replaced when the shared task mechanism lands:
// it will hand an export its task's stop flag (for cancel_task) and its
// progress sink. Until then a call with a taskId reports its rows as
// `task-progress` events of that id, and only closing the document stops it.
struct LongTask {
  StopCheck stop;
  ExportProgress writing;
};

LongTask long_task(const std::optional<std::string>& task_id, const EventSink& events) {
  LongTask task;
  if (task_id && events) {
    task.writing = [id = *task_id, &events](uint64_t done, uint64_t total) {
      std::string payload;
      JsonWriter w(payload);
      w.begin_object().key("taskId").string(id).key("phase").string("writing");
      w.key("done").u64(done).key("total").u64(total).end_object();
      events("task-progress", payload);
    };
  }
  return task;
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
  void on_worker(const char* interrupted, Work work) { run_on(table.workers_, interrupted, std::move(work), true); }

  // Work that stops other work (a close) must not wait in the queue behind
  // the very calls it stops, so it has threads of its own.
  void on_urgent(const char* interrupted, Work work) { run_on(table.urgent_, interrupted, std::move(work), false); }

  // `hooked`: the test seam runs before the work.
  void run_on(WorkerPool& pool, const char* interrupted, Work work, bool hooked) {
    auto app = table.app_;  // the worker's own share of the state
    // Shared, so that a call the pool cannot take is still answered here.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    Status queued = pool.submit([command = std::string(command), interrupted, work = std::move(work),
                                 shared_reply, app, hooked, &options = table.options_]() mutable {
      Result<std::string> answer;
      try {
        if (hooked && options.before_work) options.before_work(command, *app);
        answer = work();
      } catch (const std::exception& e) {
        answer = fail(interrupted, e.what());
      } catch (...) {
        answer = fail(interrupted, "unknown exception");
      }
      (*shared_reply)(std::move(answer));
    });
    if (!queued) (*shared_reply)(fail(std::move(queued.error())));
  }

  // A record answer as JSON, or its message.
  template <class Record>
  static Result<std::string> answer(Result<Record> r) {
    if (!r) return fail(std::move(r.error()));
    return to_json(*r);
  }

  FileSystem& fs() const { return *table.options_.file_system; }

  // Both saves: snapshot, write on a worker, install what was written.
  // No destination: in place.
  void save(std::optional<Path> destination, std::string raw_header) {
    on_worker("Сохранение QVD было прервано",
              [app = table.app_, &fs = fs(), destination = std::move(destination),
               raw_header = std::move(raw_header)]() -> Result<std::string> {
                auto snapshot = take_save_snapshot(*app);
                if (!snapshot) return fail(snapshot.error());
                const Path& target = destination ? *destination : snapshot->path;
                auto document = save_document(fs, *snapshot, target, raw_header);
                if (!document) return fail(document.error());
                return answer(install_document(*app, std::move(*document)));
              });
  }

  void open_qvd() {
    auto path = arg_reader().take("path", decode_text);
    if (!path) return reply(fail(path.error()));
    on_worker("Загрузка QVD была прервана", [app = table.app_, &fs = fs(), path = Path(*path)]() -> Result<std::string> {
      auto identity = check_open_path(fs, path);
      if (!identity) return fail(identity.error());
      auto document = read_document(fs, path, *identity);
      if (!document) return fail(document.error());
      return answer(install_document(*app, std::move(*document)));
    });
  }

  // Stops the document's running work at once, on the calling thread, then
  // waits for its lock on a thread of its own, so the caller never waits.
  void close_qvd() {
    std::shared_ptr<StopFlag> stop = table.app_->current_stop();
    if (stop) stop->request();
    on_urgent("Закрытие QVD было прервано", [app = table.app_, stop]() -> Result<std::string> {
      auto slot = app->document_slot->lock();
      if (!slot) return fail(slot.error());
      // Only the document that was open when the close was asked: one that
      // an open installed meanwhile stays.
      if (**slot && (**slot)->stop == stop) {
        (**slot).reset();
        app->set_current_stop(nullptr);
      }
      return std::string("null");
    });
  }

  void configure_query() {
    auto request = arg_reader().take("request", decode_query_request);
    if (!request) return reply(fail(request.error()));
    on_worker("Фильтрация QVD была прервана",
              [app = table.app_, &fs = fs(), request = std::move(*request)]() -> Result<std::string> {
                return answer(dravo::configure_query(fs, *app->document_slot, request));
              });
  }

  void get_field_values() {
    auto r = arg_reader();
    auto field_index = r.take("fieldIndex", decode_u64);
    if (!field_index) return reply(fail(field_index.error()));
    auto search = r.take("search", decode_text);
    if (!search) return reply(fail(search.error()));
    auto limit = r.take("limit", decode_u64);
    if (!limit) return reply(fail(limit.error()));
    on_worker("Чтение значений поля было прервано",
              [app = table.app_, &fs = fs(), field_index = *field_index, search = std::move(*search),
               limit = *limit]() -> Result<std::string> {
                return answer(dravo::get_field_values(fs, *app->document_slot, field_index, search, limit));
              });
  }

  void get_rows() {
    auto r = arg_reader();
    auto offset = r.take("offset", decode_u64);
    if (!offset) return reply(fail(offset.error()));
    auto limit = r.take("limit", decode_u64);
    if (!limit) return reply(fail(limit.error()));
    auto fields = r.take("fieldIndices", decode_u64_list);
    if (!fields) return reply(fail(fields.error()));
    on_worker("Чтение строк QVD было прервано",
              [app = table.app_, &fs = fs(), offset = *offset, limit = *limit,
               fields = std::move(*fields)]() -> Result<std::string> {
                return answer(dravo::get_rows(fs, *app->document_slot, offset, limit, fields));
              });
  }

  void save_metadata() {
    auto raw_header = arg_reader().take("rawHeader", decode_text);
    if (!raw_header) return reply(fail(raw_header.error()));
    save(std::nullopt, std::move(*raw_header));
  }

  void save_metadata_as() {
    auto r = arg_reader();
    auto destination = r.take("destination", decode_text);
    if (!destination) return reply(fail(destination.error()));
    auto raw_header = r.take("rawHeader", decode_text);
    if (!raw_header) return reply(fail(raw_header.error()));
    save(Path(*destination), std::move(*raw_header));
  }

  void scan_qvd_folder() {
    auto r = arg_reader();
    auto path = r.take("path", decode_text);
    if (!path) return reply(fail(path.error()));
    auto scan_id = r.take("scanId", decode_text);
    if (!scan_id) return reply(fail(scan_id.error()));
    on_worker("Сканирование папки QVD было прервано",
              [&fs = fs(), &events = table.events_, root = Path(*path),
               scan_id = std::move(*scan_id)]() -> Result<std::string> {
                ProgressSink progress = [&events](const ScanProgress& p) {
                  if (events) events("catalog-scan-progress", to_json(p));
                };
                return answer(scan_catalog(fs, root, scan_id, progress));
              });
  }

  void export_result() {
    auto r = arg_reader();
    auto path = r.take("path", decode_text);
    if (!path) return reply(fail(path.error()));
    auto format_name = r.take("format", decode_text);
    if (!format_name) return reply(fail(format_name.error()));
    auto fields = r.take("fieldIndices", decode_u64_list);
    if (!fields) return reply(fail(fields.error()));
    auto csv = r.take_optional("csv", decode_csv_options);
    if (!csv) return reply(fail(csv.error()));
    auto task_id = r.take_optional("taskId", decode_text);
    if (!task_id) return reply(fail(task_id.error()));
    auto format = parse_export_format(*format_name);
    if (!format) return reply(fail(format.error()));
    ExportRequest request{Path(*path), *format, std::move(*fields), csv->value_or(CsvOptions{})};
    on_worker("Выгрузка была прервана",
              [app = table.app_, &fs = fs(), &events = table.events_, written = table.written_,
               request = std::move(request), task_id = std::move(*task_id)]() -> Result<std::string> {
                LongTask task = long_task(task_id, events);
                auto summary = dravo::export_result(fs, *app->document_slot, request, task.stop, task.writing);
                if (summary) written->remember(summary->path);
                return answer(std::move(summary));
              });
  }

  void show_in_folder() {
    auto path = arg_reader().take("path", decode_text);
    if (!path) return reply(fail(path.error()));
    if (!table.written_->contains(*path)) return reply(fail(kNotExportedMessage));
    auto opened = open_containing_folder(*path, table.options_.folder_opener);
    if (!opened) return reply(fail(opened.error()));
    reply(std::string("null"));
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

constexpr std::array<CommandTable::Entry, 11> kCommands = {{
    {"open_qvd", &CommandRunner::open_qvd},
    {"close_qvd", &CommandRunner::close_qvd},
    {"configure_query", &CommandRunner::configure_query},
    {"get_field_values", &CommandRunner::get_field_values},
    {"get_rows", &CommandRunner::get_rows},
    {"save_metadata", &CommandRunner::save_metadata},
    {"save_metadata_as", &CommandRunner::save_metadata_as},
    {"scan_qvd_folder", &CommandRunner::scan_qvd_folder},
    {"open_external_url", &CommandRunner::open_external_url},
    {"export_result", &CommandRunner::export_result},
    {"show_in_folder", &CommandRunner::show_in_folder},
}};

}  // namespace

CommandTable::CommandTable(std::shared_ptr<AppState> app, EventSink events, CommandOptions options)
    : app_(std::move(app)), events_(std::move(events)), options_(std::move(options)) {}

CommandTable::~CommandTable() {
  workers_.wait_idle();
  urgent_.wait_idle();
}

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
