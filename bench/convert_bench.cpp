// Throughput of the conversion core, in bytes of image per second: whole
// images read from a file and converted to /dev/null, as the program does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "convert.h"

namespace {

namespace fs = std::filesystem;

// The streams' memory, static as the program's.
recsmith::inbuf inmem;
recsmith::outbuf outmem;

// The images live on tmpfs where there is one, so that no disk is timed.
fs::path scratch() {
    static const fs::path dir = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("recsmith-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// An image of n bytes of noise in which every zeroevery-th block is all zero
// (0: none, 1: all of them).
fs::path image(std::size_t n, int zeroevery) {
    const fs::path p = scratch() / ("img-" + std::to_string(n) + "-" + std::to_string(zeroevery) + ".bin");
    if (fs::exists(p)) return p;
    std::mt19937 gen(42);
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        if (zeroevery == 0 || (i / 32) % std::size_t(zeroevery) != 0) data[i] = char(gen() | 1);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr || std::fwrite(data.data(), 1, n, f) != n || std::fclose(f) != 0) std::abort();
    return p;
}

template <typename path>
void convert(benchmark::State& state, std::size_t n, int zeroevery) {
    const fs::path p = image(n, zeroevery);
    for (auto _ : state) {
        recsmith::source fp1(std::fopen(p.c_str(), "rb"), inmem);
        recsmith::sink fp2(std::fopen("/dev/null", "wb"), outmem);
        std::uint16_t addr = 0;
        while (recsmith::convert<path>(fp1, fp2, addr) == recsmith::stop::wrapped) {
        }
        recsmith::putend(fp2);
        if (fp1.bad() || !fp2.close()) state.SkipWithError("I/O failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

constexpr std::size_t kib = 1024, mib = 1024 * kib;

// Each image on the path the program runs, and on the portable one.
void program(benchmark::State& state, std::size_t n, int zeroevery) { convert<recsmith::chosen>(state, n, zeroevery); }
void portable(benchmark::State& state, std::size_t n, int zeroevery) { convert<recsmith::portable>(state, n, zeroevery); }

BENCHMARK_CAPTURE(program, random_64KiB, 64 * kib, 0);
BENCHMARK_CAPTURE(program, random_64MiB, 64 * mib, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(program, half_zero_64MiB, 64 * mib, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(program, all_zero_64MiB, 64 * mib, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(portable, random_64KiB, 64 * kib, 0);
BENCHMARK_CAPTURE(portable, random_64MiB, 64 * mib, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(portable, half_zero_64MiB, 64 * mib, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(portable, all_zero_64MiB, 64 * mib, 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
