#include "worker_pool.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

namespace nb {
namespace {

boost::asio::thread_pool& pool(Lane lane) {
  // Never destroyed: running work may outlive static destruction at exit.
  static auto* local = new boost::asio::thread_pool(std::max(2u, std::thread::hardware_concurrency() / 2));
  static auto* lan = new boost::asio::thread_pool(4);
  static auto* secrets = new boost::asio::thread_pool(1);
  static auto* clipboard = new boost::asio::thread_pool(1);  // one thread: tasks run in order
  switch (lane) {
    case Lane::Lan: return *lan;
    case Lane::Secrets: return *secrets;
    case Lane::Clipboard: return *clipboard;
    case Lane::Local: break;
  }
  return *local;
}

}  // namespace

void run_on_worker(Lane lane, std::function<void()> task) { boost::asio::post(pool(lane), std::move(task)); }

}  // namespace nb
