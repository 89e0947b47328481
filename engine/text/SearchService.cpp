#include "engine/text/SearchService.h"

#include <utility>

namespace pallux {

SearchService::SearchService(std::shared_ptr<Terminal> terminal) : terminal_(std::move(terminal)) {}

SearchService::~SearchService() = default;

void SearchService::invalidate() {}

} // namespace pallux
