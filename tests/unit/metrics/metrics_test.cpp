// The metrics file's text as a textfile collector reads it, checked by Prometheus's own promtool
// too, and when its writer tells that a write failed.
#include "metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A till with something to report in each series. The two flags are set against their defaults, so
// a renderer that ignored them would fail.
metrics::MetricsFacts busyTill() {
  metrics::MetricsFacts facts;
  facts.version = "1.2.0";
  facts.port = "2704";
  // Must appear with all its digits in the text, not shortened to an exponent.
  facts.startTimeSeconds = 1798963200;
  // The key is the pair of operation and outcome, so "Pago" gives two samples, one for each way it
  // ended.
  facts.operations = {{{"Devolucion", "terminada"}, 1}, {{"Pago", "interrumpida"}, 1}, {{"Pago", "terminada"}, 3}};
  facts.answersUndelivered = 2;
  facts.operationInProgress = true;
  facts.journalWritable = false;
  // The flag becomes the label simulador="1". Assigning this value at all is what makes the
  // library's series appear.
  facts.library = metrics::LibraryFacts{"1.0.0.3", true};
  facts.restarts = 1;
  return facts;
}

TEST(MetricsTest, RendersEverySeriesWithItsPort) {
  // The whole text is compared, so the order of the series, their HELP and TYPE lines and the last
  // newline are all fixed. The info series carry their facts in labels and have the constant value
  // 1, while flags are written as 1 or 0.
  EXPECT_EQ(metrics::renderMetrics(busyTill()),
            "# HELP zelka_proxy_info The program's version; always 1.\n"
            "# TYPE zelka_proxy_info gauge\n"
            "zelka_proxy_info{port=\"2704\",version=\"1.2.0\"} 1\n"
            "# HELP zelka_proxy_start_time_seconds When the serving copy started, in seconds since 1970.\n"
            "# TYPE zelka_proxy_start_time_seconds gauge\n"
            "zelka_proxy_start_time_seconds{port=\"2704\"} 1798963200\n"
            "# HELP zelka_proxy_operations_total Terminal operations since this copy started, by operation and "
            "outcome as the journal records it.\n"
            "# TYPE zelka_proxy_operations_total counter\n"
            "zelka_proxy_operations_total{port=\"2704\",operacion=\"Devolucion\",estado=\"terminada\"} 1\n"
            "zelka_proxy_operations_total{port=\"2704\",operacion=\"Pago\",estado=\"interrumpida\"} 1\n"
            "zelka_proxy_operations_total{port=\"2704\",operacion=\"Pago\",estado=\"terminada\"} 3\n"
            "# HELP zelka_proxy_answers_undelivered_total Answers since this copy started that did not reach "
            "their client.\n"
            "# TYPE zelka_proxy_answers_undelivered_total counter\n"
            "zelka_proxy_answers_undelivered_total{port=\"2704\"} 2\n"
            "# HELP zelka_proxy_operation_in_progress 1 while a terminal operation runs.\n"
            "# TYPE zelka_proxy_operation_in_progress gauge\n"
            "zelka_proxy_operation_in_progress{port=\"2704\"} 1\n"
            "# HELP zelka_proxy_journal_writable 0 while the operations journal cannot be written.\n"
            "# TYPE zelka_proxy_journal_writable gauge\n"
            "zelka_proxy_journal_writable{port=\"2704\"} 0\n"
            "# HELP zelka_proxy_library_info The payment library that loaded; always 1.\n"
            "# TYPE zelka_proxy_library_info gauge\n"
            "zelka_proxy_library_info{port=\"2704\",version=\"1.0.0.3\",simulador=\"1\"} 1\n"
            "# HELP zelka_proxy_restarts_total Restarts of the serving copy since the program started.\n"
            "# TYPE zelka_proxy_restarts_total counter\n"
            "zelka_proxy_restarts_total{port=\"2704\"} 1\n");
}

// Before the first operation nothing is known of the library: its series is left out, not faked.
TEST(MetricsTest, LeavesTheLibraryOutUntilItLoaded) {
  // Only the port is set, so the values checked below are the defaults of MetricsFacts.
  metrics::MetricsFacts facts;
  facts.port = "8080";
  const std::string text = metrics::renderMetrics(facts);
  EXPECT_EQ(text.find("zelka_proxy_library_info"), std::string::npos);
  // A fresh copy counts its journal as writable and no operation as running, so it reports no
  // trouble before anything has happened.
  EXPECT_NE(text.find("zelka_proxy_journal_writable{port=\"8080\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("zelka_proxy_operation_in_progress{port=\"8080\"} 0\n"), std::string::npos);
}

TEST(MetricsTest, EscapesLabelValues) {
  // Backslash, double quote and newline are the characters that need escaping in a label value.
  // The literals are escaped once more for C++: the expected "C:\\\\pos" is C:, two backslashes
  // and pos in the file.
  struct Case {
    std::string value;
    std::string escaped;
  } cases[] = {
      {"1.2.0", "1.2.0"},
      {"a\"b", "a\\\"b"},
      {"C:\\pos", "C:\\\\pos"},
      {"two\nlines", "two\\nlines"},
      {"Devolución", "Devolución"},  // UTF-8 as it is
  };
  for (const Case& c : cases) EXPECT_EQ(metrics::escapedLabelValue(c.value), c.escaped) << c.value;
}

// With the port in its name, copies serving different ports can share one directory without
// overwriting each other's file.
TEST(MetricsTest, FileNameCarriesThePort) { EXPECT_EQ(metrics::metricsFileName("2704"), "zelka_proxy_2704.prom"); }

// Prometheus's own linter on the text, labels that need escaping included.
TEST(MetricsTest, PromtoolFindsNothingWrong) {
  metrics::MetricsFacts facts = busyTill();
  // Holds all three characters that need escaping. Written raw, the quote would end the label and
  // the newline would split the sample.
  facts.version = "1.2.0 \"beta\"\\x\n";
  // Adds a fourth sample to the operations series, with an outcome busyTill() does not use.
  facts.operations[{"Pago", "desconocido"}] = 1;
  const std::string path = testing::TempDir() + "zelka_metrics_promtool.prom";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before promtool opens it.
  std::ofstream(path, std::ios::binary) << metrics::renderMetrics(facts);
  // The pipe carries standard output only, so error output is joined to it; otherwise promtool's
  // complaints would be missing from the failure message.
  const std::string command = "promtool check metrics < " + path + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // pclose() waits for the command and gives its exit status. A machine without promtool fails
  // here too, as the shell then ends with an error.
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_EQ(output, "");
  // The checks above do not stop the test when they fail, so the file is removed in that case as
  // well.
  std::remove(path.c_str());
}

// A failing write is told once, and its end once, however many writes fail or succeed in a row.
TEST(MetricsTest, TellsAFailingWriteOnceAndItsEnd) {
  // Traced through the keeper: the first success is silent, the first failure is told and the
  // second is not, the next success tells "again" and its repeat is silent, and the last failure
  // is told anew. That makes three calls.
  std::vector<bool> outcomes = {true, false, false, true, true, false};
  std::size_t next = 0;
  std::vector<std::string> told;
  std::vector<std::string> written;
  metrics::FileKeeper keeper(
      [] { return metrics::MetricsFacts{}; },
      [&](const std::string& text) -> failure::Result<void> {
        // Recorded before the outcome is looked up, so refused texts count too and the six rounds
        // leave six entries.
        written.push_back(text);
        if (outcomes[next++]) return {};
        return failure::Failure{5, "access denied"};
      },
      [&told](const std::optional<failure::Failure>& failed) { told.push_back(failed ? failed->text : "again"); });
  // Each call must write exactly once, since every write uses up one entry of outcomes.
  for (std::size_t i = 0; i < outcomes.size(); ++i) keeper.writeOnce();
  EXPECT_EQ(told, (std::vector<std::string>{"access denied", "again", "access denied"}));
  ASSERT_EQ(written.size(), outcomes.size());
  // The text handed to the writer is the rendering of what the first function supplied, unchanged.
  EXPECT_EQ(written.front(), metrics::renderMetrics(metrics::MetricsFacts{}));
}

}  // namespace
