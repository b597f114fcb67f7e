#include "LibarchiveEngine.h"

namespace kavo {

void LibarchiveEngine::extractBlocking(const ExtractionRequest&, const CancelFlag&,
                                       const std::function<void(ExtractionProgress)>&) const {
    throw ArchiveError::internalError("extraction is not available yet");
}

}  // namespace kavo
