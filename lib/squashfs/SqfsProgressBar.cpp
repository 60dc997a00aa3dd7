/*
 * Turns the shared current and total counters into a percentage and a one-line console bar. tick
 * is called repeatedly from a progress thread, and setDisplay(false) draws the final line. Each
 * public call holds m_mutex, and the private helpers assume the caller already holds it.
 */
#include "lib/squashfs/SqfsProgressBar.h"

#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

SqfsProgressBar::SqfsProgressBar(std::atomic<int32_t>& current, std::atomic<int32_t>& total,
                                 std::atomic<int32_t>& percentage)
    : m_current(current)
    , m_total(total)
    , m_percentage(percentage)
{
}

void SqfsProgressBar::probeTerminal()
{
    winsize size {};
    std::lock_guard<std::mutex> lock(m_mutex);
    // A zero width counts as a failure. The message appears only when standard output is a
    // terminal.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        m_columns = size.ws_col;
    } else {
        m_columns = 80;
        if (isatty(STDOUT_FILENO))
            std::fprintf(stderr, "TIOCGWINSZ ioctl failed, defaulting to 80 columns\n");
    }
}

void SqfsProgressBar::tick()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_spinner = (m_spinner + 1) % 4;
    if (m_displayOn) {
        updatePercentage();
        drawBar(false);
    }
}

void SqfsProgressBar::printError(const std::string& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

void SqfsProgressBar::updatePercentage()
{
    const int64_t current = m_current.load();
    const int64_t total = m_total.load();
    // Computed in 64 bits so that current * 100 cannot overflow. For example, 37 of 200 gives 18,
    // and a zero total counts as done.
    m_percentage = total == 0 ? 100 : static_cast<int32_t>(current * 100 / total);
}

void SqfsProgressBar::drawBar(bool final)
{
    const int64_t current = m_current.load();
    const int64_t total = m_total.load();
    // No redraw happens when nothing has moved or when current runs past total.
    if (current > total || current == m_lastDrawn)
        return;
    const bool terminal = isatty(STDOUT_FILENO);
    // Off a terminal each bar is its own line, so only every hundredth count and the final one are
    // printed.
    if (!terminal && !final && current % 100 != 0)
        return;
    // 30 columns are kept for the brackets, spinner, counts and percentage. For example, 80
    // columns leave 50, and 37 of 200 fills 9 of them.
    const int barWidth = m_columns - 30;
    if (barWidth < 10)
        return;
    const int filled = total == 0 ? barWidth : static_cast<int>(current * barWidth / total);
    std::string bar(static_cast<size_t>(filled), '=');
    bar.resize(static_cast<size_t>(barWidth), ' ');
    static const char spin[] = "-\\|/";
    // On a terminal the line ends without a newline, so the next \r overwrites it. The final line,
    // or any line off a terminal, gets a newline.
    std::printf("\r[%s%c] %lld/%lld %3d%%%s", bar.c_str(), final ? ' ' : spin[m_spinner],
                static_cast<long long>(current), static_cast<long long>(total),
                m_percentage.load(), terminal && !final ? "" : "\n");
    std::fflush(stdout);
    m_lastDrawn = current;
}

void SqfsProgressBar::setDisplay(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_displayOn = on;
    if (!on) {
        updatePercentage();
        drawBar(true);
    }
}

