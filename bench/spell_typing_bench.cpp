// Typing into a 50-keyword list and a 200-character description with the spell check on, as
// the user does, on the offscreen platform. What the check adds to a keystroke (the keyword
// line it changed, or the description's one line) is timed on its own, in processor time; for
// the slowest 1 % of keystrokes it must take at most a tenth of a 16 ms frame.
//
// Uses the installed en_US dictionary (scripts/install-deps.sh installs it).
//
//     bench_spell_typing [--data=DIR]   (no generated data)

#include "spell_checker.h"
#include "spell_highlight.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr double FrameSeconds = 0.016;
constexpr double Limit = 0.1;
constexpr int Keystrokes = 3000;
// Keystrokes between two resets of the field to its starting text.
constexpr int Burst = 25;
constexpr int Repetitions = 3;

// 50 keywords, a few of them misspelt or names no dictionary knows.
QString keywordList() {
    const QStringList words = {
        "mountain",    "lake",        "reflection",  "sunrise",     "Reykjavik",   "landscape",
        "snow capped", "travel",      "nobody",      "outdoors",    "scenic",      "tranquil",
        "water",       "sky",         "cloud",       "morning",     "blue",        "green",
        "forest",      "pine",        "wildernes",   "hiking",      "adventure",   "nature",
        "beautiful",   "peaceful",    "Iceland",     "Thingvellir", "volcanic",    "glacier",
        "waterfall",   "horizontal",  "color image", "photography", "summer",      "holiday",
        "vacation",    "destination", "tourism",     "rocky shore", "panoramic",   "calm",
        "serene",      "majestic",    "remote",      "northern",    "Scandinavia", "europe",
        "fjord",       "reflecton"};
    return words.join(QLatin1Char('\n'));
}

const QString kDescription = QStringLiteral(
    "Snow capped mountains reflected in a calm lake at sunrise near Reykjavik, Iceland, with "
    "pine forest on the rocky shore and low clouds over the glacier; a quiet mornign in the "
    "northern wildernes.");

// The processor time of this thread, in seconds: the check's own cost, not the time other
// programs of a busy machine take the processor away in between.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// Times the check of the block a keystroke changed, as the editor asks for it.
class TTimedHighlighter : public TSpellHighlighter {
  public:
    using TSpellHighlighter::TSpellHighlighter;
    double Seconds = 0;

  protected:
    void highlightBlock(const QString& text) override {
        const double start = threadSeconds();
        TSpellHighlighter::highlightBlock(text);
        Seconds += threadSeconds() - start;
    }
};

// Keystrokes typed at a place of the field: new letters, a new word every few keys, so that
// the dictionary is asked about words it has not seen. checkSeconds answers the time the
// spell check took for the keystroke just typed.
template <typename Field>
std::vector<double> typeInto(Field& field, const std::function<void()>& reset,
                             const std::function<double()>& checkSeconds) {
    std::vector<double> seconds;
    seconds.reserve(Keystrokes);
    std::mt19937 random(17);
    for (int i = 0; i < Keystrokes; ++i) {
        if (i % Burst == 0) {
            reset();
            checkSeconds();
        }
        const char key = i % 6 == 5 ? ' ' : static_cast<char>('a' + random() % 26);
        QTest::keyClick(&field, key);
        seconds.push_back(checkSeconds());
    }
    return seconds;
}

struct Times {
    std::vector<double> keywords;
    std::vector<double> description;
};

Times typeBoth(TSpellChecker& checker) {
    QPlainTextEdit keywords;
    QLineEdit description;
    // The description's marks work on a twin of the field given its text after each keystroke,
    // so that their check is timed alone.
    QLineEdit twin;
    keywords.resize(300, 200);
    description.resize(500, 30);
    TTimedHighlighter highlighter(keywords, checker, true, nullptr);
    TLineEditSpellMarks marks(twin, checker, nullptr);
    keywords.show();
    description.show();
    QApplication::processEvents();
    Times times;
    times.keywords = typeInto(
        keywords,
        [&] {
            keywords.setPlainText(keywordList());
            QTextCursor cursor(keywords.document()->findBlockByNumber(25));
            cursor.movePosition(QTextCursor::EndOfBlock);
            keywords.setTextCursor(cursor);
        },
        [&] { return std::exchange(highlighter.Seconds, 0.0); });
    times.description = typeInto(
        description,
        [&] {
            description.setText(kDescription);
            description.setCursorPosition(100);
        },
        [&] {
            const double start = threadSeconds();
            twin.setText(description.text());
            return threadSeconds() - start;
        });
    return times;
}

void print(const char* what, const std::vector<double>& seconds) {
    std::printf("%-34s median %7.3f ms   p99 %7.3f ms\n", what, percentile(seconds, 0.5) * 1e3,
                percentile(seconds, 0.99) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir data;
    TSpellChecker checker(SpellingDictionaryFolder(), data.filePath(QStringLiteral("words.txt")));
    if (!checker.SetLanguage(QStringLiteral("en_US"))) {
        std::fprintf(stderr, "The en_US dictionary is not installed in %s\n",
                     qPrintable(SpellingDictionaryFolder()));
        return 1;
    }
    // As in the other benchmarks, the fastest of a few repetitions counts: the machine's other
    // work shows in single keystrokes.
    double keywords99 = 1e9;
    double description99 = 1e9;
    for (int repetition = 0; repetition < Repetitions; ++repetition) {
        const Times times = typeBoth(checker);
        std::printf("repetition %d: %d keystrokes per field, reset every %d; the check's time\n",
                    repetition + 1, Keystrokes, Burst);
        print("  keywords (50 lines)", times.keywords);
        print("  description (200 characters)", times.description);
        keywords99 = std::min(keywords99, percentile(times.keywords, 0.99));
        description99 = std::min(description99, percentile(times.description, 0.99));
    }
    const double worst = std::max(keywords99, description99);
    std::printf("RESULT spell_typing ratio=%.4f limit=%.2f\n", worst / FrameSeconds, Limit);
    return 0;
}
