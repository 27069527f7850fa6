#include "app/entry.hpp"

#include "app/console_ctrl.hpp"
#include "app/duration.hpp"
#include "app/end_request.hpp"
#include "app/log.hpp"
#include "app/panic.hpp"
#include "app/process_flags.hpp"
#include "app/stop_watchdog.hpp"
#include "app/url_scheme.hpp"
#include "base/utf.hpp"
#include "base/version.hpp"
#include "platform/console.hpp"
#include "platform/process_args.hpp"
#include "platform/process_setup.hpp"
#include "platform/system.hpp"

namespace glw {
namespace {

ModeResult run_tray(const Settings& settings, bool console, const ModeRunners& modes) {
  auto instance = acquire_single_instance(TRAY_INSTANCE_NAME);
  if (!instance) {
    GLW_INFO("already running; showing that one");
    if (!request_show_instance(TRAY_INSTANCE_NAME)) GLW_WARN("the other instance has no tray window yet");
    return {};
  }
  if (modes.viewer_opens_links) ensure_url_scheme();
  Settings copy = settings;
  return modes.tray(copy, *instance, console);  // the lock is released when `instance` goes
}

ModeResult run_mode(const Args& args, const Settings& settings, const ModeRunners& modes) {
  if (std::holds_alternative<TrayMode>(args.mode)) return run_tray(settings, args.console, modes);
  if (const auto* host = std::get_if<HostOptions>(&args.mode)) return modes.host(*host, PROCESS_STOP);
  const auto& viewer = std::get<ViewerOptions>(args.mode);
  // The connect page registers the scheme; a link leaves the registration alone.
  if (!viewer.target && modes.viewer_opens_links) ensure_url_scheme();
  return modes.viewer(viewer, PROCESS_STOP);
}

}  // namespace

int run_program(int argc, char** argv, const ModeRunners& modes) {
  prepare_standard_streams();
  enable_per_monitor_dpi_awareness();
  const auto arguments = collect_args(argc, argv);
  // First of all: a share token in the arguments would stay readable to every local user for the
  // whole run.
  if (arguments)
    for (const ArgSpan& token : token_spans(*arguments)) blank_process_argument(argc, argv, token.index, token.offset, token.length);
  const LoadedSettings loaded = load_settings();
  const ArgsResult parsed =
      arguments ? parse_args(*arguments, loaded.settings) : ArgsResult(std::unexpected(arguments.error()));
  if (!parsed) {
    attach_console();
    (void)write_stderr(usage_error_text(parsed.error()));
    return EXIT_USAGE;
  }
  Args args = *parsed;
  if (args.console) attach_console();
  UI_LANGUAGE.store(ui_language_for(loaded.settings.lang), std::memory_order_relaxed);

  LogOptions log_options;
  log_options.level = args.log_level;
  log_options.version = std::string(APP_VERSION);
  log_options.echo = true;
  auto log_file = init_logging(std::move(log_options));
  install_panic_hook();
  if (!log_file) write_console_line(fmt::format("logging unavailable: {}\n", log_file.error().text));
  else if (*log_file) GLW_INFO("logging to {}", path_to_utf8(**log_file));
  else GLW_WARN("no log file: {}; logging to the console only", log_file->error());
  for (const auto& warning : loaded.warnings) GLW_WARN("config: {}", warning);
  if (auto clamped = clamp_host_bitrate(args)) GLW_WARN("{}", *clamped);
  // Host and viewer runs end when the stop flag rises; the tray app reads none, its Quit asks.
  start_stop_watchdog(std::holds_alternative<TrayMode>(args.mode) ? nullptr : &PROCESS_STOP);
  if (auto handler = install_console_ctrl_handler(on_console_ctrl); !handler)
    GLW_WARN("no Ctrl+C handler: {}", handler.error().text);
  // An end signal (Linux) starts the bound in every mode, even before the mode could see it.
  // Without the watch an end signal would never reach the tray app: no mode runs then.
  const auto end_watch = watch_end_requests(ask_process_end);
  ModeResult result;
  if (!end_watch) {
    result = std::unexpected(fmt::format("spawning the end-signal thread: {}", end_watch.error().text));
  } else {
    if (args.duration) start_duration_thread(PROCESS_STOP, *args.duration);
    result = run_mode(args, loaded.settings, modes);
  }
  // What is left is bounded: a stop that got this far within its bound is never cut off.
  end_stop_watchdog();
  finish_timed_run();  // the line below is the log's last
  if (result) GLW_INFO("done");
  else GLW_ERROR("{}", result.error());
  flush_log();
  mark_orderly_end();
  return result ? EXIT_OK : EXIT_RUN_ERROR;
}

}  // namespace glw
