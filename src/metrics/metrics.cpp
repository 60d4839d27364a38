/*
 * Renders the facts as Prometheus text and keeps the file holding it fresh. renderMetrics feeds a
 * Text builder family by family, the heading before its samples. FileKeeper's loop gathers,
 * renders and writes, then sleeps until a poke or the interval's end; lock_ guards pending_ and is
 * not held during a write, so a poke need not wait for one. failing_ has no lock because it
 * belongs to the thread that does the writing.
 */
#include "metrics/metrics.hpp"

#include <initializer_list>

namespace metrics {
namespace {

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

class Text {
 public:
  explicit Text(std::string_view port) : port_(port) {}

  void family(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }

  // Every series carries the port first.
  template <class Value>
  void sample(std::string_view name, Labels labels, Value value) {
    // For port 8080 and version 1.2 the line reads zelka_proxy_info{port="8080",version="1.2"} 1.
    text_.append(name).append("{port=\"").append(escapedLabelValue(port_)).append("\"");
    for (const auto& [label, labelValue] : labels)
      text_.append(",").append(label).append("=\"").append(escapedLabelValue(labelValue)).append("\"");
    text_.append("} ").append(std::to_string(value)).append("\n");
  }

  std::string take() { return std::move(text_); }

 private:
  // A view into the facts, which must outlive this builder.
  std::string_view port_;
  std::string text_;
};

void operations(Text& text, const MetricsFacts& facts) {
  text.family("zelka_proxy_operations_total", "counter",
              "Terminal operations since this copy started, by operation and outcome as the journal records it.");
  // Before the first operation the family has its two heading lines and no samples. The map's keys
  // are unique, so no pair of operation and outcome appears twice.
  for (const auto& [key, count] : facts.operations)
    text.sample("zelka_proxy_operations_total", {{"operacion", key.first}, {"estado", key.second}}, count);
}

}  // namespace

std::string escapedLabelValue(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    // A quote or backslash gets a backslash in front and is then copied below; a line feed is
    // replaced by a backslash and the letter n, since a real one would end the sample's line.
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

std::string metricsFileName(std::string_view port) { return "zelka_proxy_" + std::string(port) + ".prom"; }

std::string renderMetrics(const MetricsFacts& facts) {
  Text text(facts.port);
  text.family("zelka_proxy_info", "gauge", "The program's version; always 1.");
  text.sample("zelka_proxy_info", {{"version", facts.version}}, 1);
  text.family("zelka_proxy_start_time_seconds", "gauge", "When the serving copy started, in seconds since 1970.");
  text.sample("zelka_proxy_start_time_seconds", {}, facts.startTimeSeconds);
  operations(text, facts);
  text.family("zelka_proxy_answers_undelivered_total", "counter",
              "Answers since this copy started that did not reach their client.");
  text.sample("zelka_proxy_answers_undelivered_total", {}, facts.answersUndelivered);
  text.family("zelka_proxy_operation_in_progress", "gauge", "1 while a terminal operation runs.");
  text.sample("zelka_proxy_operation_in_progress", {}, facts.operationInProgress ? 1 : 0);
  text.family("zelka_proxy_journal_writable", "gauge", "0 while the operations journal cannot be written.");
  text.sample("zelka_proxy_journal_writable", {}, facts.journalWritable ? 1 : 0);
  // Until a library is loaded the whole family is left out, headings included.
  if (facts.library) {
    text.family("zelka_proxy_library_info", "gauge", "The payment library that loaded; always 1.");
    text.sample("zelka_proxy_library_info",
                {{"version", facts.library->version}, {"simulador", facts.library->simulator ? "1" : "0"}}, 1);
  }
  text.family("zelka_proxy_restarts_total", "counter", "Restarts of the serving copy since the program started.");
  text.sample("zelka_proxy_restarts_total", {}, facts.restarts);
  return text.take();
}

FileKeeper::FileKeeper(Gather gather, Write write, Report report)
    : gather_(std::move(gather)), write_(std::move(write)), report_(std::move(report)) {}

void FileKeeper::poke() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending_ = true;
  }
  poked_.notify_one();
}

void FileKeeper::run() {
  for (;;) {
    writeOnce();
    std::unique_lock<std::mutex> hold(lock_);
    // The test on pending_ catches a poke that came while the file was being written, when nobody
    // was waiting for the notification.
    poked_.wait_for(hold, kRewriteEvery, [this] { return pending_; });
    // Cleared before the next gathering, so several pokes share one write and a poke during that
    // write causes another.
    pending_ = false;
  }
}

void FileKeeper::writeOnce() {
  const failure::Result<void> written = write_(renderMetrics(gather_()));
  const bool failing = !written;
  // failing_ starts false, so a first write that succeeds is not reported; after that, only a
  // change is.
  if (failing == failing_) return;
  failing_ = failing;
  report_(written ? std::nullopt : std::optional<failure::Failure>(written.failure()));
}

}  // namespace metrics
