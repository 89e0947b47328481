#pragma once

#include <memory>

namespace pallux {

class Terminal;

// The text search of one terminal. It keeps the buffer lines it searched and the last match, so
// output and resizes must tell it to start afresh; the render owner does so on every feed and
// every resize, with the terminal lock held.
class SearchService {
public:
    explicit SearchService(std::shared_ptr<Terminal> terminal);
    virtual ~SearchService();
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    Terminal& terminal() const { return *terminal_; }

    // Drops the cached buffer lines and the last search selection and result, so the next search
    // starts afresh. Nothing is cached yet, so there is nothing to drop.
    virtual void invalidate();

private:
    std::shared_ptr<Terminal> terminal_;
};

} // namespace pallux
