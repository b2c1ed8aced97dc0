/*
 * Compares what the JSON and Sparkplug subscribers received against the counters' steps. Each
 * output's readings are grouped into steps keyed by gate, simulator run and rounded value.
 * CheckDelivery then counts copies, steps carried by one output only, gaps inside a run that
 * neither output carried, readings out of order, and the JSON retained live topic moving
 * backwards. The helpers only add to the figures they are handed, and each notable case also goes
 * through Detail, which caps the text lines kept for each kind.
 */
#include "soak_delivery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>

namespace {

// Two times closer than this count as the same reading, while a gap of one whole millisecond
// (0.001) keeps them apart.
constexpr double kSameTime = 0.0005;  // s: times travel in whole milliseconds

using Step = std::tuple<std::string, int, long>;  // gate, simulator run, value

// At most 12 lines of each kind (the text up to its colon), so that one kind does not hide the others.
void Detail(SoakDeliveryFigures& f, const std::string& text) {
    // The kind is everything before the colon, so "JSON never delivered" and "Sparkplug never
    // delivered", or the live and history out-of-order lines, are each capped at 12 separately.
    const std::string kind = text.substr(0, text.find(':'));
    long shown = 0;
    for (const auto& line : f.details) shown += line.compare(0, kind.size() + 1, kind + ":") == 0 ? 1 : 0;
    if (shown < 12) f.details.push_back(text);
}

std::string Time(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return text;
}

std::string StationOf(const std::string& key) { return key.substr(0, key.find('/')); }

// Returns the index of the latest simulator start at or before readAt, counting from -1: with
// starts {100, 400}, readAt 250 gives 0, 500 gives 1 and 50 gives -1. A station with no known
// starts is run 0. The count equals the index only when the starts are ascending.
int RunOf(const SoakStepPlan& plan, const std::string& station, double readAt) {
    int run = -1;
    const auto found = plan.simStarts.find(station);
    if (found == plan.simStarts.end()) return 0;
    for (const double start : found->second) {
        if (start <= readAt) ++run;
    }
    return run;
}

// Steps with their copies: step -> times of the readings that carried it.
std::map<Step, std::vector<double>> StepsOf(const std::vector<SoakReading>& readings, const SoakStepPlan& plan) {
    const std::set<std::string> counters(plan.counters.begin(), plan.counters.end());
    std::map<Step, std::vector<double>> steps;
    for (const SoakReading& r : readings) {
        // Only counter gates with a good numeric reading become steps, and readings after
        // judgedUntil are left out entirely.
        if (!counters.count(r.key) || !r.good || !r.hasNumber || r.readAt > plan.judgedUntil) continue;
        // Rounding makes 7.0 and 6.9999 one step, and each copy appends its read time, so the
        // vector's size is the number of copies.
        steps[{r.key, RunOf(plan, StationOf(r.key), r.readAt), std::lround(r.number)}].push_back(r.readAt);
    }
    return steps;
}

void CountCopies(const std::map<Step, std::vector<double>>& steps, SoakOutputFigures& out) {
    out.steps = static_cast<long>(steps.size());
    for (const auto& [step, times] : steps) {
        // A step read once adds 0; times {10.000, 10.000, 12.300} add 2 duplicates, and the second
        // 10.000 also counts as sameReadingAgain.
        out.duplicates += static_cast<long>(times.size()) - 1;
        for (std::size_t i = 1; i < times.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (std::fabs(times[i] - times[j]) < kSameTime) {
                    ++out.sameReadingAgain;
                    // Stopping at the first match counts a copy once, however many earlier copies
                    // share its time.
                    break;
                }
            }
        }
    }
}

// Per gate and stream (live, history; births stand apart): a reading older
// than one the stream carried before, unless it is a copy of one the output
// carried already.
void CountOutOfOrder(const std::vector<SoakReading>& readings, const std::string& output, SoakOutputFigures& out,
                     SoakDeliveryFigures& f) {
    // Keyed by stream and gate, so live and history are ordered separately; a gate's first reading
    // finds 0.0 here and cannot be out of order.
    std::map<std::string, double> newest;  // stream gate -> newest reading's time
    std::set<std::tuple<std::string, long long, double>> seen;
    for (const SoakReading& r : readings) {
        const auto id = std::make_tuple(r.key, std::llround(r.readAt * 1000.0), r.hasNumber ? r.number : 0.0);
        // The copy check spans every stream, births included, and runs before the birth skip, so a
        // reading that repeats a birth's gate, millisecond and value is not flagged.
        const bool copy = !seen.insert(id).second;
        if (r.stream == "birth" || r.readAt <= 0.0) continue;
        double& last = newest[r.stream + " " + r.key];
        // Live readings read at 5.000, 7.000 and then 6.000: the third is below 7.000 - 0.0005 and
        // counts once.
        if (!copy && r.readAt < last - kSameTime) {
            ++out.outOfOrder;
            Detail(f, output + " " + r.stream + " out of order: " + r.key + " read " + Time(r.readAt) +
                          " after one read " + Time(last) + ", got " + Time(r.at));
        }
        // A copy arriving from another stream can still raise this stream's newest time.
        last = std::max(last, r.readAt);
    }
}

// The retained live topic is the live stream: every live message replaces
// it. It steps back when a live message is older than one before it, or
// when a new subscriber gets a value older than one already published.
void CountRetainedBack(const std::vector<SoakReading>& readings, const std::vector<SoakRetainedSample>& samples,
                       SoakOutputFigures& out, SoakDeliveryFigures& f) {
    // Per gate, in arrival order: when each live message came and the newest read time published
    // up to then. The running maximum never decreases.
    std::map<std::string, std::vector<std::pair<double, double>>> newestBy;  // gate -> (got at, newest so far)
    for (const SoakReading& r : readings) {
        if (r.stream != "live" || r.readAt <= 0.0) continue;
        auto& list = newestBy[r.key];
        // A gate's first live message compares with 0.0, so it cannot step back.
        const double before = list.empty() ? 0.0 : list.back().second;
        if (r.readAt < before - kSameTime) {
            ++out.retainedSteppedBack;
            Detail(f, "JSON live topic stepped back: " + r.key + " read " + Time(r.readAt) + " after one read " +
                          Time(before) + (r.retainedCopy ? " (retained copy)" : "") + ", got " + Time(r.at));
        }
        list.emplace_back(r.at, std::max(before, r.readAt));
    }
    for (const SoakRetainedSample& s : samples) {
        const auto& list = newestBy[s.key];
        // The binary search needs the list in arrival order, the order the readings are walked in.
        // Pairing with -1.0, which is below any stored maximum, puts messages got exactly at s.at
        // after the bound, so prev is the last message got strictly before the subscribe.
        const auto after = std::lower_bound(list.begin(), list.end(), std::make_pair(s.at, -1.0));
        // A subscribe that came before any live message of the gate has nothing to compare with.
        if (after == list.begin() || s.readAt <= 0.0) continue;
        const double newest = std::prev(after)->second;
        if (s.readAt < newest - kSameTime) {
            ++out.retainedSteppedBack;
            Detail(f, "retained live topic older than one published before: " + s.key + " read " + Time(s.readAt) +
                          " where " + Time(newest) + " was out, subscribed " + Time(s.at));
        }
    }
}

}  // namespace

SoakDeliveryFigures CheckDelivery(const std::vector<SoakReading>& json, const std::vector<SoakReading>& sparkplug,
                                  const std::vector<SoakRetainedSample>& samples, const SoakStepPlan& plan) {
    SoakDeliveryFigures f;
    f.json.readings = static_cast<long>(json.size());
    f.sparkplug.readings = static_cast<long>(sparkplug.size());
    const auto jsonSteps = StepsOf(json, plan);
    const auto sparkplugSteps = StepsOf(sparkplug, plan);
    CountCopies(jsonSteps, f.json);
    CountCopies(sparkplugSteps, f.sparkplug);
    // The union of the values either output carried, per gate and run, is what each output is
    // expected to have.
    std::map<std::pair<std::string, int>, std::set<long>> runs;  // gate, run -> steps on either output
    for (const auto* steps : {&jsonSteps, &sparkplugSteps}) {
        for (const auto& [step, times] : *steps) runs[{std::get<0>(step), std::get<1>(step)}].insert(std::get<2>(step));
    }
    for (const auto& [run, values] : runs) {
        f.stepsRead += static_cast<long>(values.size());
        for (const long value : values) {
            const Step step{run.first, run.second, value};
            // A step on one output only counts against the other: carried only on JSON raises
            // sparkplug.neverDelivered. The detail quotes the first read time on the output that
            // had it.
            const bool inJson = jsonSteps.count(step) > 0, inSparkplug = sparkplugSteps.count(step) > 0;
            if (!inJson || !inSparkplug) {
                const auto& times = inJson ? jsonSteps.at(step) : sparkplugSteps.at(step);
                ++(inJson ? f.sparkplug : f.json).neverDelivered;
                Detail(f, std::string(inJson ? "Sparkplug" : "JSON") + " never delivered: " + run.first + " step " +
                              std::to_string(value) + " of run " + std::to_string(run.second) + ", read " +
                              Time(times.front()) + " (on " + (inJson ? "JSON" : "Sparkplug") + ")");
            }
        }
        // Gaps are searched only between the run's lowest and highest carried step, so steps lost
        // before the first or after the last go uncounted; with {3, 4, 7}, steps 5 and 6 are on
        // neither output.
        const long low = *values.begin(), high = *values.rbegin();
        for (long value = low; value <= high; ++value) {
            if (values.count(value)) continue;
            ++f.seenOnNeither;
            // When the simulator made it, near enough.
            const auto starts = plan.simStarts.find(StationOf(run.first));
            const auto step = plan.stepSeconds.find(run.first);
            double madeAt = 0.0;
            // madeAt stays 0.0 when the run is -1 or beyond the known starts, or when the gate has
            // no step length.
            if (starts != plan.simStarts.end() && run.second >= 0 &&
                run.second < static_cast<int>(starts->second.size()) && step != plan.stepSeconds.end()) {
                // A start at 1000 s, a 2 s step and value 7 give madeAt 1014.
                madeAt =
                    starts->second[static_cast<std::size_t>(run.second)] + step->second * static_cast<double>(value);
            }
            bool away = false;
            // Each window opens 1 s early: with a window (1014.5, 1030), 1014 counts as away
            // because 1014 >= 1013.5. Such gaps are counted but not detailed.
            for (const auto& [from, to] : plan.gatewayAway) away = away || (madeAt >= from - 1.0 && madeAt <= to);
            if (away) {
                ++f.ofThemGatewayAway;
                continue;
            }
            Detail(f, "on neither output: " + run.first + " step " + std::to_string(value) + " of run " +
                          std::to_string(run.second) + ", made about " + Time(madeAt));
        }
    }
    CountOutOfOrder(json, "JSON", f.json, f);
    CountOutOfOrder(sparkplug, "Sparkplug", f.sparkplug, f);
    // Retained samples are compared only against JSON readings, so sparkplug.retainedSteppedBack
    // stays 0.
    CountRetainedBack(json, samples, f.json, f);
    return f;
}
