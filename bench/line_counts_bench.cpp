// Loads the blob pairs of a file's history through our pack reader and counts each pair's added
// and removed lines, on one thread, as file_history does for each entry: the cost of one load
// and of one count, apart from the walk.
//   line-counts-bench OBJECTS_DIR ROUNDS [THREADS] < PAIRS
// PAIRS: one "OLD NEW" pair of blob ids a line (as `git log --raw --no-abbrev` prints them; a side
// of forty zeros is absent). Each round opens the packs afresh (their pages are touched again, as
// in a new process) with a new scratch, and loads through a three-blob memory as the command does.
// With THREADS, the pairs are taken as the command's threads take them, in runs of eight handed
// out in turn, each thread with its own scratch and memory (still measured on one thread): each
// run but the first of a thread starts far from the blobs the thread read last.
// Prints, for the first round and the best of the others: loads, µs per load, counts, µs per
// count, and how many counts were left to libgit2; then checks every count against libgit2's.
#include <git2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/history/line_counts.h"
#include "core/store/pack_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
  git_oid before{}, after{};
  bool has_before = false, has_after = false;
};

struct Round {
  size_t loads = 0, counts = 0, declined = 0;
  double load_us = 0, count_us = 0;
};

struct Loaded {
  git_oid id{};
  std::string bytes;
  bool set = false;
};

Round run(const std::string& objects, const std::vector<Pair>& pairs, std::vector<brisel::LineCounts>* answers,
          size_t threads) {
  Round r;
  auto reader = brisel::PackReader::open(objects);
  if (!reader) {
    std::fprintf(stderr, "no packs in %s\n", objects.c_str());
    std::exit(2);
  }
  struct Thread {
    brisel::PackReader::Scratch scratch;
    std::array<Loaded, 3> loaded;
    size_t turn = 0;
  };
  std::vector<Thread> all(threads);
  Thread* current = &all[0];
  // `keep`: the bytes of the pair's other side, which the new blob must not take the place of.
  auto load = [&](const git_oid& id, const std::string* keep) -> const std::string& {
    auto& [scratch, loaded, turn] = *current;
    for (Loaded& l : loaded) {
      if (l.set && git_oid_equal(&l.id, &id)) return l.bytes;
    }
    Loaded* slot = &loaded[turn++ % loaded.size()];
    if (&slot->bytes == keep) slot = &loaded[turn++ % loaded.size()];
    Loaded& l = *slot;
    l.id = id;
    l.set = true;
    git_object_t type{};
    const auto start = Clock::now();
    const bool ok = reader->read(id, scratch, l.bytes, type);
    r.load_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    ++r.loads;
    if (!ok || type != GIT_OBJECT_BLOB) {
      char hex[GIT_OID_HEXSZ + 1];
      std::fprintf(stderr, "cannot read %s\n", git_oid_tostr(hex, sizeof hex, &id));
      std::exit(2);
    }
    return l.bytes;
  };
  static const std::string empty;
  constexpr size_t kRun = 8;
  std::vector<size_t> order;  // the pairs as the threads take them, thread by thread
  std::vector<size_t> thread_of;
  const size_t runs = (pairs.size() + kRun - 1) / kRun;
  for (size_t t = 0; t < threads; ++t) {
    for (size_t run = t; run < runs; run += threads) {
      for (size_t i = run * kRun; i < std::min(pairs.size(), (run + 1) * kRun); ++i) {
        order.push_back(i);
        thread_of.push_back(t);
      }
    }
  }
  if (answers != nullptr) answers->resize(pairs.size());
  for (size_t o = 0; o < order.size(); ++o) {
    current = &all[thread_of[o]];
    const Pair& p = pairs[order[o]];
    const std::string& a = p.has_before ? load(p.before, nullptr) : empty;
    const std::string& b = p.has_after ? load(p.after, &a) : empty;
    const auto start = Clock::now();
    const auto counts = brisel::quick_line_counts(a, b);
    r.count_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    ++r.counts;
    if (!counts) ++r.declined;
    if (answers != nullptr) (*answers)[order[o]] = counts.value_or(brisel::LineCounts{UINT64_MAX, UINT64_MAX});
  }
  return r;
}

void print(const char* what, const Round& r) {
  std::printf("%-6s %zu loads %8.1f us/load   %zu counts %8.1f us/count   %zu left to libgit2\n", what, r.loads,
              r.load_us / static_cast<double>(r.loads), r.counts, r.count_us / static_cast<double>(r.counts), r.declined);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: line-counts-bench OBJECTS_DIR ROUNDS [THREADS] < PAIRS\n");
    return 2;
  }
  git_libgit2_init();
  const std::string objects = argv[1];
  const int rounds = std::max(1, std::atoi(argv[2]));
  const size_t threads = argc == 4 ? static_cast<size_t>(std::max(1, std::atoi(argv[3]))) : 1;
  std::vector<Pair> pairs;
  std::string old_hex, new_hex;
  while (std::cin >> old_hex >> new_hex) {
    Pair p;
    p.has_before = old_hex.find_first_not_of('0') != std::string::npos;
    p.has_after = new_hex.find_first_not_of('0') != std::string::npos;
    if ((p.has_before && git_oid_fromstr(&p.before, old_hex.c_str()) != 0) ||
        (p.has_after && git_oid_fromstr(&p.after, new_hex.c_str()) != 0)) {
      std::fprintf(stderr, "bad pair %s %s\n", old_hex.c_str(), new_hex.c_str());
      return 2;
    }
    pairs.push_back(p);
  }

  std::vector<brisel::LineCounts> answers;
  print("first", run(objects, pairs, &answers, threads));
  Round best;
  for (int i = 1; i < rounds; ++i) {
    const Round r = run(objects, pairs, nullptr, threads);
    if (i == 1 || r.load_us + r.count_us < best.load_us + best.count_us) best = r;
  }
  if (rounds > 1) print("best", best);

  // Every answer against libgit2's own diff of the same bytes.
  auto reader = brisel::PackReader::open(objects);
  brisel::PackReader::Scratch scratch;
  size_t wrong = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (answers[i].additions == UINT64_MAX) continue;
    std::string a, b;
    git_object_t type{};
    if (pairs[i].has_before) (void)reader->read(pairs[i].before, scratch, a, type);
    if (pairs[i].has_after) (void)reader->read(pairs[i].after, scratch, b, type);
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    git_patch* patch = nullptr;
    size_t additions = 0, deletions = 0;
    if (git_patch_from_buffers(&patch, a.data(), a.size(), "f", b.data(), b.size(), "f", &opts) != 0 ||
        git_patch_line_stats(nullptr, &additions, &deletions, patch) != 0 || additions != answers[i].additions ||
        deletions != answers[i].deletions) {
      ++wrong;
      char a_hex[GIT_OID_HEXSZ + 1], b_hex[GIT_OID_HEXSZ + 1];
      std::printf("differs: %s %s: +%llu -%llu here, +%zu -%zu by libgit2\n",
                  git_oid_tostr(a_hex, sizeof a_hex, &pairs[i].before), git_oid_tostr(b_hex, sizeof b_hex, &pairs[i].after),
                  static_cast<unsigned long long>(answers[i].additions), static_cast<unsigned long long>(answers[i].deletions),
                  additions, deletions);
    }
    git_patch_free(patch);
  }
  std::printf("answers: %zu of %zu differ from libgit2's\n", wrong, pairs.size());
  return wrong == 0 ? 0 : 1;
}
