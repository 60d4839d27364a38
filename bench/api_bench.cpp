// Speed of the result conversion, of its JSON form and of the request body reader. Build without sanitizers, in
// Release, for meaningful figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "operations/answers.hpp"
#include "operations/body_reader.hpp"
#include "operations/result_body.hpp"

namespace {

// A full result buffer without a zero unit: XML-like text with some accented letters.
std::vector<std::uint16_t> fullResultBuffer(bool withSurrogatePairs) {
  const std::u16string sample = u"<RESULTADO><IMPORTE>12,50</IMPORTE><ESTADO>Operación</ESTADO>";
  std::vector<std::uint16_t> units(operations::resultBufferUnits);
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = sample[i % sample.size()];
  if (withSurrogatePairs) {
    for (std::size_t i = 0; i + 1 < units.size(); i += 64) {
      units[i] = 0xD83D;
      units[i + 1] = 0xDE00;
    }
  }
  return units;
}

void resultConversion(benchmark::State& state, bool withSurrogatePairs) {
  const std::vector<std::uint16_t> units = fullResultBuffer(withSurrogatePairs);
  for (auto _ : state) {
    std::string body = operations::resultBody(units.data(), units.size());
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * units.size() * 2));
}
BENCHMARK_CAPTURE(resultConversion, full_buffer, false);
BENCHMARK_CAPTURE(resultConversion, full_buffer_with_pairs, true);

// What the JSON form adds to a result's answer: its text as a JSON string in the object.
void jsonAnswer(benchmark::State& state, bool withSurrogatePairs) {
  const std::vector<std::uint16_t> units = fullResultBuffer(withSurrogatePairs);
  const outcomes::OperationResult text = operations::resultText(operations::resultBody(units.data(), units.size()));
  for (auto _ : state) {
    std::string json = operations::jsonOf(17, text);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * units.size() * 2));
}
BENCHMARK_CAPTURE(jsonAnswer, full_buffer, false);
BENCHMARK_CAPTURE(jsonAnswer, full_buffer_with_pairs, true);

void readBody(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    operations::BodyReader reader;
    reader.feed(body);
    if (reader.outcome() != operations::BodyReader::Outcome::accepted) {
      state.SkipWithError("body not accepted");
      break;
    }
    benchmark::DoNotOptimize(reader.members());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK_CAPTURE(readBody, payment,
                  std::string(R"({"importe":"12.50","numero":"F-2024-000123"})"));
BENCHMARK_CAPTURE(readBody, refund,
                  std::string(R"({"numpedido":"000123","rtsoriginal":"20240101123456",)"
                              R"("importe":"12.50","numero":"F-2024-000123"})"));
BENCHMARK_CAPTURE(readBody, one_mib_value,
                  R"({"a":")" + std::string(operations::maxBodyValueBytes - 8, 'x') + R"("})");
BENCHMARK_CAPTURE(readBody, one_mib_value_non_ascii,
                  R"({"a":")" + [] {
                    std::string text;
                    while (text.size() + 2 <= operations::maxBodyValueBytes - 8) text += "\xC3\xA9";
                    return text;
                  }() + R"("})");

}  // namespace
