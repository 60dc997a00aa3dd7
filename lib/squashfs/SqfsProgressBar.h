#pragma once

// The progress of one build: the percentage stored into the build's context
// and the console bar, drawn as the stand-alone builder draws it. Every call
// takes the display's lock, so a fatal message never lands inside a bar.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class SqfsProgressBar {
public:
    SqfsProgressBar(std::atomic<int32_t>& current, std::atomic<int32_t>& total, std::atomic<int32_t>& percentage);

    // Takes the terminal's width (80 columns when that fails).
    void probeTerminal();
    // One step of the progress thread: the spinner turns, and while the
    // display is on the percentage is computed and the bar drawn.
    void tick();
    // Switching the display off computes the percentage and draws the bar
    // once more.
    void setDisplay(bool on);
    // Prints message on standard error with the display paused.
    void printError(const std::string& message);

private:
    void updatePercentage();
    void drawBar(bool final);

    std::atomic<int32_t>& m_current;
    std::atomic<int32_t>& m_total;
    std::atomic<int32_t>& m_percentage;
    std::mutex m_mutex;
    bool m_displayOn = false;
    int m_spinner = 0;
    int m_columns = 80;
    int64_t m_lastDrawn = -1;
};
