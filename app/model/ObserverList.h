#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace velm {

// The observers of one model object, told which field changed. Main thread only. An observer may
// add or remove observers while it is told; those take effect from the next change on.
template <class Field> class ObserverList {
public:
    using Observer = std::function<void(Field)>;
    using Token = uint64_t;

    Token add(Observer observer) {
        observers_.emplace_back(next_, std::move(observer));
        return next_++;
    }
    void remove(Token token) {
        std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
    }
    void notify(Field field) const {
        const auto observers = observers_;
        for (const auto& [token, observer] : observers)
            observer(field);
    }

    // Stores `value` in `slot` and tells the observers, only when it differs from what was there.
    template <class T> bool assign(T& slot, T value, Field field) {
        if (slot == value) return false;
        slot = std::move(value);
        notify(field);
        return true;
    }
    // Stores `value` and tells the observers whatever it was before.
    template <class T> void assignAlways(T& slot, T value, Field field) {
        slot = std::move(value);
        notify(field);
    }

private:
    std::vector<std::pair<Token, Observer>> observers_;
    Token next_ = 1;
};

} // namespace velm
