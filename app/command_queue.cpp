#include "app/command_queue.h"

#include <algorithm>

namespace brisel {

std::string queue_key(CommandAccess access, const nlohmann::json* args) {
  if (access != CommandAccess::write || args == nullptr || !args->is_object()) return {};
  auto it = args->find("path");
  if (it == args->end() || !it->is_string()) return {};
  std::string path = it->get<std::string>();
  // "/repo" and "/repo/" are one repository.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

size_t CommandQueue::default_threads() {
  // Enough for a refresh's dozen reads to overlap their waits on the disk, few enough that they
  // do not crowd the machine out.
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 4, 8);
}

CommandQueue::CommandQueue(size_t threads) {
  threads = std::max<size_t>(2, threads);
  read_limit_ = threads - 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

CommandQueue::~CommandQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

uint64_t CommandQueue::submit(CommandAccess access, std::string key, Work work) {
  uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    pending_.push_back(Job{id, access, std::move(key), std::move(work), std::stop_source()});
  }
  wake_.notify_all();
  return id;
}

uint64_t CommandQueue::submit_call(std::string_view command, const nlohmann::json* args, Work work) {
  const CommandAccess access = command_access(command);
  return submit(access, queue_key(access, args), std::move(work));
}

std::deque<CommandQueue::Job>::iterator CommandQueue::next_job() {
  // A write may not pass an earlier write of its key, even one that cannot start yet.
  std::vector<std::string_view> waiting;
  auto read = pending_.end();
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->access == CommandAccess::read) {
      if (read == pending_.end() && reads_running_ < read_limit_) read = it;
      continue;
    }
    const bool blocked = writing_.contains(it->key) ||
                         std::find(waiting.begin(), waiting.end(), std::string_view(it->key)) != waiting.end();
    if (!blocked) return it;
    waiting.push_back(it->key);
  }
  return read;
}

void CommandQueue::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::deque<Job>::iterator it;
    wake_.wait(lock, [&] { return stopping_ || (it = next_job()) != pending_.end(); });
    if (stopping_) return;
    Job job = std::move(*it);
    pending_.erase(it);
    const bool write = job.access != CommandAccess::read;
    if (write) {
      writing_.emplace(job.key, job.id);
    } else {
      ++reads_running_;
    }
    lock.unlock();
    try {
      job.work(job.stop.get_token());
    } catch (...) {
      // The work answers its own failures; one that escapes must not take a worker with it.
    }
    lock.lock();
    if (write) {
      writing_.erase(job.key);
    } else {
      --reads_running_;
    }
    // The end of a write may free the next one of its key; the end of a read, a read's place.
    wake_.notify_all();
  }
}

}  // namespace brisel
