// Notifications by name: observers register for a name (or every name) and
// a sender (or every sender); a post reaches each matching observer in the
// order they registered. An observer without a queue is called on the
// posting thread before the post returns; an observer with a queue is called
// on that queue (at once when the poster already runs on it). After removal
// an observer is not called again, not even for a post already queued.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

struct NSNotification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by identity
  std::map<std::string, std::any> userInfo;
};

class NSNotificationCenter {
 public:
  using Block = std::function<void(const NSNotification&)>;

  static std::shared_ptr<NSNotificationCenter> defaultCenter();

  // name nullopt: every name; object nullptr: every sender. Returns the
  // observer to pass to removeObserver.
  std::shared_ptr<void> addObserverForName_object_queue_usingBlock(
      std::optional<std::string> name, const void* object, dispatch_queue_t queue, Block block);
  // The observer/selector form: the action stands for [observer selector:note].
  void addObserver_selector_name_object(const void* observer, Block action,
                                        std::optional<std::string> name, const void* object);

  // Removes every registration of the observer (or the one matching name and
  // object, either of which may be left open).
  void removeObserver(const void* observer);
  void removeObserver(const std::shared_ptr<void>& observer) { removeObserver(observer.get()); }
  void removeObserver_name_object(const void* observer, std::optional<std::string> name,
                                  const void* object);

  void postNotification(const NSNotification& notification);
  void postNotificationName_object(const std::string& name, const void* object);
  void postNotificationName_object_userInfo(const std::string& name, const void* object,
                                            std::map<std::string, std::any> userInfo);

  NSNotificationCenter() = default;
  NSNotificationCenter(const NSNotificationCenter&) = delete;
  NSNotificationCenter& operator=(const NSNotificationCenter&) = delete;

 private:
  struct Registration {
    const void* observer;
    std::optional<std::string> name;
    const void* object;
    dispatch_queue_t queue;
    Block block;
    std::shared_ptr<std::atomic<bool>> live;
  };
  std::mutex mutex_;
  std::vector<Registration> registrations_;
};
