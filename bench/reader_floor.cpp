// How long simdjson itself takes to read a saved answer in full, the least
// any reader that checks the whole answer must spend. Prints, for five
// rounds: the DOM parser on fresh memory (as a one-shot command has it), the
// same parser again on memory it already holds, and the On-Demand reader's
// indexing alone on fresh memory. Build and run:
//   g++ -O2 -std=c++20 bench/reader_floor.cpp -lsimdjson -o /tmp/reader_floor
//   /tmp/reader_floor ANSWER.json
#include <simdjson.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ANSWER.json\n", argv[0]);
    return 2;
  }
  simdjson::padded_string json;
  if (simdjson::padded_string::load(argv[1]).get(json) != simdjson::SUCCESS) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  for (int round = 0; round < 5; ++round) {
    simdjson::dom::parser dom;
    simdjson::dom::element element;
    const auto t0 = Clock::now();
    const auto fresh = dom.parse(json).get(element);
    const auto t1 = Clock::now();
    const auto again = dom.parse(json).get(element);
    const auto t2 = Clock::now();
    simdjson::ondemand::parser onDemand;
    simdjson::ondemand::document doc;
    const auto t3 = Clock::now();
    const auto indexed = onDemand.iterate(json).get(doc);
    const auto t4 = Clock::now();
    if (fresh != simdjson::SUCCESS || again != simdjson::SUCCESS || indexed != simdjson::SUCCESS) {
      std::fprintf(stderr, "not valid JSON\n");
      return 1;
    }
    std::printf("DOM, fresh memory %.2f ms; DOM, memory held %.2f ms; On-Demand indexing, fresh memory %.2f ms\n",
                Milliseconds(t1 - t0), Milliseconds(t2 - t1), Milliseconds(t4 - t3));
  }
  return 0;
}
