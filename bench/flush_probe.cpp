// What one durable journal line costs on a folder's disk: a line of a journal's size appended to a
// file there and flushed (FlushFileBuffers), timed many times. Prints the median of the append and
// flush on a file kept open, and of the same when the file is opened and closed around each line.
//
// flush_probe FOLDER [TRIES]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32/handles.hpp"
#include "win32/text.hpp"

namespace {

// A payment's end line with a short result, about 200 bytes.
const std::string kLine =
    R"({"id":123456,"fin":"2026-12-17T09:30:05+01:00","resultado":"<RespuestaTerminal><Operacion>PAGO</Operacion>)"
    R"(<Estado>AUTORIZADA</Estado><CodigoRespuesta>000</CodigoRespuesta><RTS>000000000123</RTS></RespuestaTerminal>"})"
    "\n";

constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openForAppending(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kSharing, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool appendAndFlush(HANDLE file) {
  DWORD written = 0;
  return ::WriteFile(file, kLine.data(), static_cast<DWORD>(kLine.size()), &written, nullptr) &&
         written == kLine.size() && ::FlushFileBuffers(file);
}

double millisecondsSince(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency) {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median time of step over tries; a negative figure when a step failed.
template <class Step>
double medianOf(int tries, Step&& step) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  std::vector<double> times;
  for (int i = 0; i < tries; ++i) {
    LARGE_INTEGER start;
    ::QueryPerformanceCounter(&start);
    if (!step()) return -1;
    times.push_back(millisecondsSince(start, frequency));
  }
  return median(std::move(times));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: flush_probe FOLDER [TRIES]\n");
    return 2;
  }
  const std::wstring path = std::wstring(argv[1]) + L"\\flush-probe.jsonl";
  const int tries = argc > 2 ? std::max(1, _wtoi(argv[2])) : 300;

  win32::UniqueFileHandle kept(openForAppending(path));
  if (!kept) {
    std::fprintf(stderr, "cannot open %s\n", win32::toUtf8(path).c_str());
    return 1;
  }
  const double keptOpen = medianOf(tries, [&kept] { return appendAndFlush(kept.get()); });
  kept.reset();
  const double reopened = medianOf(tries, [&path] {
    win32::UniqueFileHandle file(openForAppending(path));
    return file && appendAndFlush(file.get());
  });
  ::DeleteFileW(path.c_str());
  if (keptOpen < 0 || reopened < 0) {
    std::fprintf(stderr, "a write or flush failed: error %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("line_bytes %zu\ntries %d\nkept_open_p50_ms %.4f\nreopened_p50_ms %.4f\n", kLine.size(), tries,
              keptOpen, reopened);
  return 0;
}
