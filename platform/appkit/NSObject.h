// The root of the window layer's objects, and target/action.
//
// A selector is a name and a call: the call tries the method on a target and
// answers false when the target is not of the method's class, so an action
// with no target can travel the responder chain until someone takes it.
#pragma once

#include <functional>
#include <memory>
#include <string>

class NSObject : public std::enable_shared_from_this<NSObject> {
 public:
  virtual ~NSObject() = default;

  // A strong or weak reference of the object's own class.
  template <class T>
  std::shared_ptr<T> shared_as() {
    return std::dynamic_pointer_cast<T>(shared_from_this());
  }
  template <class T>
  std::weak_ptr<T> weak_as() {
    return std::weak_ptr<T>(shared_as<T>());
  }
};

using id = std::shared_ptr<NSObject>;

struct SEL {
  std::string name;
  std::function<bool(NSObject* target, NSObject* sender)> call;

  explicit operator bool() const { return static_cast<bool>(call); }
  bool operator==(const SEL& other) const { return name == other.name; }
};

// ZK_SEL(NSSetWindow, OKBtEvent) is the selector "OKBtEvent:" of that class:
// it calls target->OKBtEvent(sender) when the target is an NSSetWindow.
#define ZK_SEL(Class, Method)                                      \
  SEL {                                                            \
    #Method ":", [](NSObject* target, NSObject* sender) -> bool {  \
      auto* self = dynamic_cast<Class*>(target);                   \
      if (!self) return false;                                     \
      self->Method(sender);                                        \
      return true;                                                 \
    }                                                              \
  }
