#include "statsd/players/PlayerName.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <vector>

namespace {

// Full case folding (ICU's default), which Qt's one-to-one folding lacks: "ß" folds to "ss".
QString folded(const QString& text)
{
    static_assert(sizeof(UChar) == sizeof(QChar), "both are UTF-16 code units");
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    // Folding makes a text at most three times as long.
    std::vector<UChar> out(size_t(text.size()) * 3 + 1);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(out.data(), int32_t(out.size()), source,
                                         int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    return QString(reinterpret_cast<const QChar*>(out.data()), length);
}

} // namespace

QString PlayerName::key(const QString& typed)
{
    const QString composed = typed.normalized(QString::NormalizationForm_C).simplified();
    return folded(composed).normalized(QString::NormalizationForm_C);
}
