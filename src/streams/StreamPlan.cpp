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

FlatTrack FlattenRuns(const Track &track)
{
    FlatTrack flat;
    flat.track = track;
    flat.track.laterRuns.clear();
    flat.track.fragments.clear();
    flat.track.fragments.reserve(track.fragments.size() + track.laterRuns.size());
    flat.runStarts.push_back(0);
    flat.runSeconds.push_back(0);
    std::size_t nextRun = 0;
    for (std::size_t i = 0; i < track.fragments.size(); ++i) {
        while (nextRun < track.laterRuns.size() && track.laterRuns[nextRun].firstFragment <= i) {
            const TrackRun &run = track.laterRuns[nextRun++];
            if (flat.track.fragments.size() > flat.runStarts.back()) {
                flat.runStarts.push_back(flat.track.fragments.size());
                flat.runSeconds.push_back(0);
            }
            if (run.init) {
                Fragment init = *run.init;
                init.durationSeconds = 0;
                init.durationGuessed = false;
                flat.track.fragments.push_back(std::move(init));
            }
        }
        flat.track.fragments.push_back(track.fragments[i]);
        flat.runSeconds.back() += track.fragments[i].durationSeconds;
    }
    return flat;
}

} // namespace rc::streams
