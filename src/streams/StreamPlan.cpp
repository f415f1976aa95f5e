#include "streams/StreamPlan.h"

namespace rc::streams {

const char *PlanRefusalText(PlanRefusal refusal)
{
    switch (refusal) {
    case PlanRefusal::None:
        return "";
    case PlanRefusal::NotAManifest:
        return "not a stream manifest";
    case PlanRefusal::TooLarge:
        return "stream manifest too large";
    case PlanRefusal::SchemeRefused:
        return "stream names an address that is not http or https";
    case PlanRefusal::ProtectedByDrm:
        return "protected by DRM";
    case PlanRefusal::Malformed:
        return "stream manifest malformed";
    case PlanRefusal::Unsupported:
        return "stream form not supported";
    }
    return "";
}

} // namespace rc::streams
