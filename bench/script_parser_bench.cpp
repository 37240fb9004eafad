// Times reading and parsing scripts nobody meant to write: 100 000 lines of errors, a
// 1 MB token, 250 000 options on one line, NUL bytes, UTF-16, CR-only line ends and
// 4 MB of random bytes, each from its bytes to the error list (Google Benchmark).
#include "scripting/script_parser.h"

#include <benchmark/benchmark.h>
#include <random>

using namespace quillora;

namespace {

QByteArray Repeat(const QByteArray& piece, int times) {
  QByteArray bytes;
  bytes.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) bytes += piece;
  return bytes;
}

QByteArray Utf16(const QString& text) {
  QByteArray bytes("\xFF\xFE");
  bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  return bytes;
}

QByteArray Garbage() {
  std::mt19937 random(7);
  QByteArray bytes(4 << 20, '\0');
  for (char& b : bytes) b = char(random() & 0xFF);
  return bytes;
}

void Parse(benchmark::State& state, const QByteArray& bytes) {
  qsizetype errors = 0;
  for (auto _ : state) {
    TScript commands;
    QStringList messages;
    ParseScript(ScriptLines(bytes), commands, messages);
    errors = messages.size();
    benchmark::DoNotOptimize(commands.data());
  }
  state.counters["errors"] = double(errors);
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

}  // namespace

BENCHMARK_CAPTURE(Parse, errors_100k_lines, Repeat("Bogus line\n", 100000));
BENCHMARK_CAPTURE(Parse, token_1MB,
                  "TEXT 1 1 " + QByteArray(1 << 20, 'x') + "\n" + QByteArray(1 << 20, 'y'));
BENCHMARK_CAPTURE(Parse, options_250k, "TEXT 1 1 many" + Repeat(" size=12", 250000));
BENCHMARK_CAPTURE(Parse, nul_bytes, Repeat(QByteArray("SAVE a\0b\n\0\0\0\nLOAD\0 a\n", 19), 50000));
BENCHMARK_CAPTURE(Parse, utf16_bom,
                  Utf16(QString::fromLatin1(Repeat("SAVE a\r\nBogus\r\n", 50000))));
BENCHMARK_CAPTURE(Parse, cr_only, Repeat("SAVE a\rLOAD a\rBogus\r", 50000));
BENCHMARK_CAPTURE(Parse, garbage_4MB, Garbage());

BENCHMARK_MAIN();
