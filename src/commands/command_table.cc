#include "commands/command_table.h"

#include <array>
#include <exception>

#include "base/file_name.h"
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

  using TaskWork = std::function<Result<std::string>(const StopCheck&)>;

  // Work that can run long. Under a task id it answers to cancel_task and
  // reports its progress as task-progress events. The id is entered here,
  // before the work is queued, so that a cancel sent after the call always
  // finds it; it leaves the table before the answer is sent.
  void on_task_worker(const char* interrupted, std::optional<std::string> task_id, TaskWork work) {
    std::shared_ptr<TaskTable::Running> task;
    if (task_id) task = table.tasks_.enter(std::move(*task_id));
    on_worker(interrupted, [task = std::move(task), work = std::move(work), &events = table.events_,
                            &clock = table.options_.clock]() mutable -> Result<std::string> {
      if (!task) return work(StopCheck{});
      ThrottledProgress progress(
          [&events, &id = task->id()](ProgressPhase phase, uint64_t done, uint64_t total) {
            if (events) events("task-progress", to_json(TaskProgress{id, std::string(phase_name(phase)), done, total}));
          },
          clock);
      Result<std::string> answer = work(StopCheck(task->flag()).with_progress(&progress));
      task.reset();
      return answer;
    });
  }

  Result<std::optional<std::string>> task_id() const { return arg_reader().take_optional("taskId", decode_text); }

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

  // A path argument; one with a NUL inside is refused before any file is
  // touched, since the system would act on the text before the NUL.
  Result<std::string> take_path(const ArgReader& r, std::string_view key) const {
    auto path = r.take(key, decode_text);
    if (path && has_nul(*path)) return fail(kNulInPathMessage);
    return path;
  }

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
                // Pages being read of the saved file finish with its old
                // header; the page asks again after the save.
                return answer(install_document(*app, std::move(*document), OldWork::kFinish));
              });
  }

  void open_qvd() {
    auto r = arg_reader();
    auto path = take_path(r, "path");
    if (!path) return reply(fail(path.error()));
    // false: the summary goes without its raw header, which get_raw_header
    // gives when it is needed.
    auto with_raw_header = r.take_optional("withRawHeader", decode_bool);
    if (!with_raw_header) return reply(fail(with_raw_header.error()));
    on_worker("Загрузка QVD была прервана", [app = table.app_, &fs = fs(), path = Path(*path),
                                             with_raw_header = with_raw_header->value_or(true)]() -> Result<std::string> {
      auto document = open_document(fs, path);
      if (!document) return fail(document.error());
      auto summary = install_document(*app, std::move(*document));
      if (summary && !with_raw_header) summary->raw_header.reset();
      return answer(std::move(summary));
    });
  }

  // The open document's header text exactly as read, as one JSON text.
  void get_raw_header() {
    on_worker("Чтение заголовка QVD было прервано", [app = table.app_]() -> Result<std::string> {
      auto slot = app->document_slot->lock();
      if (!slot) return fail(slot.error());
      if (!**slot) return fail(kNoDocumentMessage);
      std::string out;
      JsonWriter(out).string((**slot)->header_text);
      return out;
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
    auto task = task_id();
    if (!task) return reply(fail(task.error()));
    on_task_worker("Фильтрация QVD была прервана", std::move(*task),
                   [app = table.app_, &fs = fs(), request = std::move(*request)](const StopCheck& stop) {
                     return answer(dravo::configure_query(fs, *app->document_slot, request, stop));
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
    auto formats = r.take_optional("fieldFormats", decode_bool);
    if (!formats) return reply(fail(formats.error()));
    auto task = task_id();
    if (!task) return reply(fail(task.error()));
    auto with_counts = r.take_optional("withCounts", decode_bool);
    if (!with_counts) return reply(fail(with_counts.error()));
    on_task_worker("Чтение значений поля было прервано", std::move(*task),
                   [app = table.app_, &fs = fs(), field_index = *field_index, search = std::move(*search),
                    limit = *limit, counts = with_counts->value_or(false),
                    formats = formats->value_or(false)](const StopCheck& stop) {
                     return answer(dravo::get_field_values(fs, *app->document_slot, field_index, search, limit, stop,
                                                           counts, formats));
                   });
  }

  void profile_field() {
    auto r = arg_reader();
    auto field_index = r.take("fieldIndex", decode_u64);
    if (!field_index) return reply(fail(field_index.error()));
    // The most frequent values labelled as the grid shows them.
    auto formats = r.take_optional("fieldFormats", decode_bool);
    if (!formats) return reply(fail(formats.error()));
    auto task = task_id();
    if (!task) return reply(fail(task.error()));
    on_task_worker("Профиль поля был прерван", std::move(*task),
                   [app = table.app_, &fs = fs(), field_index = *field_index,
                    formats = formats->value_or(false)](const StopCheck& stop) {
                     return answer(dravo::profile_field(fs, *app->document_slot, field_index, stop, formats));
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
    // Rows of the asked fields' cells alone, as wide headers need; left
    // out, a cell of every field as before.
    auto compact = r.take_optional("compact", decode_bool);
    if (!compact) return reply(fail(compact.error()));
    // Dates and times shown by their fields' formats; left out, as stored.
    auto formats = r.take_optional("fieldFormats", decode_bool);
    if (!formats) return reply(fail(formats.error()));
    // Cells as arrays rather than objects; left out, as objects.
    auto packed = r.take_optional("packed", decode_bool);
    if (!packed) return reply(fail(packed.error()));
    auto task = task_id();
    if (!task) return reply(fail(task.error()));
    on_task_worker("Чтение строк QVD было прервано", std::move(*task),
                   [app = table.app_, &fs = fs(), offset = *offset, limit = *limit, fields = std::move(*fields),
                    compact = compact->value_or(false), formats = formats->value_or(false),
                    packed = packed->value_or(false)](const StopCheck& stop) {
                     auto page = dravo::get_rows(fs, *app->document_slot, offset, limit, fields, stop, compact, formats);
                     if (packed && page) return answer(Result<PackedRowsPage>(PackedRowsPage{std::move(*page)}));
                     return answer(std::move(page));
                   });
  }

  void save_metadata() {
    auto raw_header = arg_reader().take("rawHeader", decode_text);
    if (!raw_header) return reply(fail(raw_header.error()));
    save(std::nullopt, std::move(*raw_header));
  }

  void save_metadata_as() {
    auto r = arg_reader();
    auto destination = take_path(r, "destination");
    if (!destination) return reply(fail(destination.error()));
    auto raw_header = r.take("rawHeader", decode_text);
    if (!raw_header) return reply(fail(raw_header.error()));
    save(Path(*destination), std::move(*raw_header));
  }

  void scan_qvd_folder() {
    auto r = arg_reader();
    auto path = take_path(r, "path");
    if (!path) return reply(fail(path.error()));
    auto scan_id = r.take("scanId", decode_text);
    if (!scan_id) return reply(fail(scan_id.error()));
    // The scan reports its own progress; its id is its task id.
    std::optional<std::string> task = *scan_id;
    on_task_worker("Сканирование папки QVD было прервано", std::move(task),
                   [&fs = fs(), &events = table.events_, root = Path(*path),
                    scan_id = std::move(*scan_id)](const StopCheck& stop) {
                     ProgressSink progress = [&events](const ScanProgress& p) {
                       if (events) events("catalog-scan-progress", to_json(p));
                     };
                     return answer(scan_catalog(fs, root, scan_id, progress, stop));
                   });
  }

  // Answers at once on the calling thread; the call under the id stops at
  // its next check. An id that runs nothing is no error.
  void cancel_task() {
    auto id = arg_reader().take("taskId", decode_text);
    if (!id) return reply(fail(id.error()));
    table.tasks_.cancel(*id);
    reply(std::string("null"));
  }

  void export_result() {
    auto r = arg_reader();
    auto path = take_path(r, "path");
    if (!path) return reply(fail(path.error()));
    auto format_name = r.take("format", decode_text);
    if (!format_name) return reply(fail(format_name.error()));
    auto fields = r.take("fieldIndices", decode_u64_list);
    if (!fields) return reply(fail(fields.error()));
    auto csv = r.take_optional("csv", decode_csv_options);
    if (!csv) return reply(fail(csv.error()));
    auto formats = r.take_optional("fieldFormats", decode_bool);
    if (!formats) return reply(fail(formats.error()));
    auto task_id = r.take_optional("taskId", decode_text);
    if (!task_id) return reply(fail(task_id.error()));
    auto format = parse_export_format(*format_name);
    if (!format) return reply(fail(format.error()));
    ExportRequest request{Path(*path), *format, std::move(*fields), csv->value_or(CsvOptions{}),
                          formats->value_or(false)};
    on_task_worker("Выгрузка была прервана", std::move(*task_id),
                   [app = table.app_, &fs = fs(), written = table.written_,
                    request = std::move(request)](const StopCheck& stop) -> Result<std::string> {
                     // The rows written, as the "writing" phase of the task.
                     ProgressReporter* const reporter = stop.progress();
                     bool begun = false;
                     uint64_t reported = 0;
                     ExportProgress writing = [&](uint64_t done, uint64_t total) {
                       if (reporter == nullptr) return;
                       if (!begun) reporter->begin(ProgressPhase::kWriting, total);
                       begun = true;
                       if (done > reported) reporter->advance(done - reported);
                       reported = std::max(reported, done);
                     };
                     auto summary = dravo::export_result(fs, *app->document_slot, request, stop, writing);
                     if (!summary) return fail(std::move(summary.error()));
                     if (reporter != nullptr) {
                       if (!begun) reporter->begin(ProgressPhase::kWriting, summary->rows);
                       reporter->end();
                     }
                     written->remember(summary->path);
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

constexpr std::array<CommandTable::Entry, 14> kCommands = {{
    {"open_qvd", &CommandRunner::open_qvd},
    {"get_raw_header", &CommandRunner::get_raw_header},
    {"close_qvd", &CommandRunner::close_qvd},
    {"configure_query", &CommandRunner::configure_query},
    {"get_field_values", &CommandRunner::get_field_values},
    {"get_rows", &CommandRunner::get_rows},
    {"profile_field", &CommandRunner::profile_field},
    {"save_metadata", &CommandRunner::save_metadata},
    {"save_metadata_as", &CommandRunner::save_metadata_as},
    {"scan_qvd_folder", &CommandRunner::scan_qvd_folder},
    {"open_external_url", &CommandRunner::open_external_url},
    {"cancel_task", &CommandRunner::cancel_task},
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
