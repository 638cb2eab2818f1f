/*
 * Keeps a map from running synthesis task ids to shared cancel flags under one mutex, and makes
 * random ids. register_synthesis_task enters a fresh flag and returns a TaskGuard whose
 * destruction erases that id's entry. cancel_synthesis_task copies the flag out under the lock and
 * sets it after releasing the lock. Ids are 16 random bytes from a per-thread generator, shaped as
 * a version-4 UUID and printed as hexadecimal.
 */
#include "tts/tasks.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

namespace vantrel {

TaskGuard::~TaskGuard() {
  // Erases by id alone, whichever flag the entry holds at that moment.
  std::lock_guard lock(task_registry_.mutex);
  task_registry_.tasks.erase(task_id_);
}

std::unique_ptr<TaskGuard> register_synthesis_task(TaskRegistry& registry, std::string task_id) {
  auto flag = std::make_shared<CancelFlag>();
  {
    std::lock_guard lock(registry.mutex);
    // operator[] overwrites an entry of the same id; the guard keeps its own reference, so the
    // flag outlives the map entry.
    registry.tasks[task_id] = flag;
  }
  return std::make_unique<TaskGuard>(std::move(task_id), registry, std::move(flag));
}

bool cancel_synthesis_task(TaskRegistry& registry, std::string_view task_id) {
  std::shared_ptr<CancelFlag> flag;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.tasks.find(std::string(task_id));
    if (it == registry.tasks.end()) return false;
    // The shared_ptr copy keeps the flag alive after the lock is released, even if the guard
    // erases the entry meanwhile, so set() runs outside the lock.
    flag = it->second;
  }
  flag->set();
  return true;
}

bool synthesis_task_registered(TaskRegistry& registry, std::string_view task_id) {
  std::lock_guard lock(registry.mutex);
  return registry.tasks.contains(std::string(task_id));
}

namespace {

std::array<std::uint8_t, 16> random_uuid_bytes() {
  // One generator per thread, seeded once from random_device, so concurrent callers need no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::array<std::uint8_t, 16> b{};
  // Two 64-bit draws fill the 16 bytes, low byte first: byte k of a draw takes bits 8k to 8k+7.
  for (std::size_t i = 0; i < 16; i += 8) {
    std::uint64_t v = gen();
    for (std::size_t k = 0; k < 8; ++k) b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  // Version nibble 4 in byte 6 and variant bits 10 in byte 8, the version-4 UUID layout.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

std::string hex(const std::array<std::uint8_t, 16>& b, bool hyphens) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string new_task_id() {
  return hex(random_uuid_bytes(), true);
}

std::string random_hex_128() {
  return hex(random_uuid_bytes(), false);
}

}  // namespace vantrel
