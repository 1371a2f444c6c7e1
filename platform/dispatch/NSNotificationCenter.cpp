/*
 * Keeps a mutex-guarded list of registrations. Posting copies the matching ones under the lock,
 * then calls each outside it, either at once or through the registration's queue. Each
 * registration shares a live flag with any deliveries queued for it; removal clears the flag and
 * queued deliveries check it again, so a removed observer is skipped even for posts already in
 * flight. Block observers are keyed by the address of a fresh empty object that is handed back to
 * the caller.
 */
#include "platform/dispatch/NSNotificationCenter.h"

#include <atomic>

#include "platform/dispatch/detail/Activity.h"

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::defaultCenter() {
  // The pointer is never deleted, so the center outlives static destruction; the local static is
  // made once even when first reached from several threads.
  static auto* center = new std::shared_ptr<NSNotificationCenter>(std::make_shared<NSNotificationCenter>());
  return *center;
}

namespace {
// The observer object handed out by the block form; only its address matters.
struct BlockObserver {};
}  // namespace

std::shared_ptr<void> NSNotificationCenter::addObserverForName_object_queue_usingBlock(
    std::optional<std::string> name, const void* object, dispatch_queue_t queue, Block block) {
  // The registration keeps only this object's address, so removal must be given this same token.
  auto token = std::make_shared<BlockObserver>();
  std::lock_guard<std::mutex> lock(mutex_);
  registrations_.push_back({token.get(), std::move(name), object, std::move(queue), std::move(block),
                            std::make_shared<std::atomic<bool>>(true)});
  return token;
}

void NSNotificationCenter::addObserver_selector_name_object(const void* observer, Block action,
                                                            std::optional<std::string> name,
                                                            const void* object) {
  if (!observer) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // With no queue, this observer is always called on the posting thread.
  registrations_.push_back({observer, std::move(name), object, nullptr, std::move(action),
                            std::make_shared<std::atomic<bool>>(true)});
}

void NSNotificationCenter::removeObserver(const void* observer) {
  removeObserver_name_object(observer, std::nullopt, nullptr);
}

void NSNotificationCenter::removeObserver_name_object(const void* observer,
                                                      std::optional<std::string> name,
                                                      const void* object) {
  // Declared before the lock, so it is destroyed after the unlock and removed blocks are released
  // outside mutex_.
  std::vector<Registration> removed;  // blocks are released outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = registrations_.begin(); it != registrations_.end();) {
    // removeObserver passes nullopt and nullptr, so every registration of the observer matches;
    // passing name "A" matches only registrations whose name is "A", not open-name ones.
    bool match = it->observer == observer && (!name || it->name == name) &&
                 (!object || it->object == object);
    if (match) {
      // Cleared before erasing so deliveries already queued with this flag skip the call.
      it->live->store(false, std::memory_order_release);
      removed.push_back(std::move(*it));
      it = registrations_.erase(it);
    } else {
      ++it;
    }
  }
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
  std::vector<Registration> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches are copied under the lock and called after it, so a block may add or remove
    // observers during the post without locking mutex_ again.
    for (const auto& r : registrations_) {
      if (r.name && *r.name != notification.name) continue;
      if (r.object && r.object != notification.object) continue;
      targets.push_back(r);
    }
  }
  for (auto& r : targets) {
    // Checked again because a block called earlier in this same post may have removed this
    // observer.
    if (!r.live->load(std::memory_order_acquire)) continue;
    bool inline_ = !r.queue || r.queue->isCurrent() ||
                   (r.queue->kind() == DispatchQueue::Kind::Main && zk::detail::OnMainThread());
    if (inline_) {
      r.block(notification);
      continue;
    }
    auto live = r.live;
    // The notification is captured by value because the caller's may be gone when the queue runs
    // the block.
    r.queue->async([live, block = std::move(r.block), notification] {
      if (live->load(std::memory_order_acquire)) block(notification);
    });
  }
}

void NSNotificationCenter::postNotificationName_object(const std::string& name, const void* object) {
  // Posted with an empty userInfo.
  postNotification(NSNotification{name, object, {}});
}

void NSNotificationCenter::postNotificationName_object_userInfo(
    const std::string& name, const void* object, std::map<std::string, std::any> userInfo) {
  postNotification(NSNotification{name, object, std::move(userInfo)});
}
