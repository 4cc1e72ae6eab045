// A section's value given at top level and replaced inside boots: the one helper every section
// uses for per-boot overrides. Top-level keys are read before the boots, so a boot's value can
// start from the top-level one.
#pragma once

#include <map>
#include <optional>

namespace sim::platform {

template <typename T> class PerBoot {
public:
  // The value a Parse call fills when a boot's value replaces the top-level one whole: the
  // top-level slot (boot < 0) or a fresh one for the boot.
  T &Slot(int boot) {
    if (boot < 0) {
      return top_.emplace();
    }
    return boots_[boot] = T{};
  }
  // The value a Parse call fills when a boot replaces only the keys it gives: the boot's slot
  // starts as a copy of the top-level value.
  T &Edit(int boot) {
    if (boot < 0) {
      return top_.emplace();
    }
    auto it = boots_.find(boot);
    if (it == boots_.end()) {
      it = boots_.emplace(boot, top_ ? *top_ : T{}).first;
    }
    return it->second;
  }
  // The value in force in a boot: the boot's own, else the top-level one, else nullptr.
  const T *For(int boot) const {
    auto it = boots_.find(boot);
    if (it != boots_.end()) {
      return &it->second;
    }
    return top_ ? &*top_ : nullptr;
  }
  // The value in force, or `fallback` when the description gave none.
  const T &Or(int boot, const T &fallback) const {
    const T *v = For(boot);
    return v ? *v : fallback;
  }
  // The top-level value alone, and a boot's own value alone (nullptr when not given).
  const T *Top() const {
    return top_ ? &*top_ : nullptr;
  }
  const T *Own(int boot) const {
    auto it = boots_.find(boot);
    return it == boots_.end() ? nullptr : &it->second;
  }

private:
  std::optional<T> top_;
  std::map<int, T> boots_;
};

} // namespace sim::platform
