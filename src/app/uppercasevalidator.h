#pragma once

#include <QValidator>

// Turns letters to upper case as they are typed; accepts everything else.
class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};
