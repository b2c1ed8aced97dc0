/*
 * Counts the words of one simulator image that differ from the built-in default image, leaving out
 * the words of writable or animated gates. It first collects the addresses those gates cover, then
 * compares every word of every default block. The figures accumulate across calls.
 */
#include "soak_untouched.h"

#include <cstdio>

void CountWordsChangedUnasked(const oxak7::gateway::StationConfig& station, const std::set<std::string>& animated,
                              const oxak7::sim::PlcImage& image, const std::string& imageName,
                              SoakUntouchedFigures& figures) {
    // Built once on the first call and shared by every later one.
    static const oxak7::sim::PlcImage initial = oxak7::sim::DefaultImage();
    std::set<std::uint16_t> meant;  // addresses someone changes on purpose
    for (const auto& gate : station.gates) {
        if (!gate.writable && !animated.count(station.name + "/" + gate.name)) continue;
        const auto* block = initial.Block(static_cast<std::uint8_t>(gate.address.db));
        // A gate whose DB is missing from the default image excludes nothing.
        if (block == nullptr) continue;
        for (int i = 0; i < gate.format.Words(); ++i) {
            meant.insert(oxak7::sim::PlcImage::AddressOf(*block, static_cast<std::uint32_t>(gate.address.word + i)));
        }
    }
    ++figures.images;
    for (const auto& [number, block] : initial.blocks) {
        for (std::uint32_t word = 0; word < block.length; ++word) {
            const auto address = oxak7::sim::PlcImage::AddressOf(block, word);
            if (meant.count(address)) continue;
            ++figures.wordsCompared;
            if (image.Word(address) == initial.Word(address)) continue;
            ++figures.wordsChanged;
            // Only the first 20 differences across all calls that share these figures are
            // described. Longer texts are cut at 159 characters by snprintf.
            if (figures.details.size() < 20) {
                char text[160];
                std::snprintf(text, sizeof text, "%s: DB%u.DW%u is %04X, was %04X (%s)", station.name.c_str(),
                              static_cast<unsigned>(number), static_cast<unsigned>(word), image.Word(address),
                              initial.Word(address), imageName.c_str());
                figures.details.push_back(text);
            }
        }
    }
}
