// Runtime library stand-ins: the root object, the exception family and the
// text/number conversions the program uses.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject &) = delete;
    TObject &operator=(const TObject &) = delete;
};

// The general exception class: every failure carries a message text.
// An exception may carry the one that caused it (inner exception); the
// error display shows the innermost one's message when it is not empty.
class Exception : public std::exception {
public:
    explicit Exception(const QString &Msg);
    ~Exception() override;

    const QString &Message() const noexcept { return FMessage; }
    const char *what() const noexcept override { return FWhat.c_str(); }

    std::exception_ptr InnerException() const noexcept { return FInner; }
    void SetInnerException(std::exception_ptr Inner) noexcept { FInner = std::move(Inner); }

private:
    QString FMessage;
    std::string FWhat;
    std::exception_ptr FInner;
};

// Silent abort: the error display shows nothing for it.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EThread : public Exception {
public:
    using Exception::Exception;
};

// Decimal text of a 32-bit signed integer: "-" for negative values, no
// leading zeros, no grouping.
QString IntToStr(std::int32_t Value);

// Runtime conversion of text to a 32-bit signed integer; raises
// EConvertError "'%s' ist kein gültiger Integerwert" on failure.
std::int32_t StrToInt(const QString &S);

// The same conversion without raising; false for text that is no integer.
bool TryStrToInt(const QString &S, std::int32_t &Value);

// The text a failure is shown with (error box, command line): the message
// (the innermost inner one's when that is not empty), with "." appended when
// the text is not empty and its last character's code is above that of ".".
QString FailureText(const std::exception_ptr &Failure);

// The full-stop rule alone.
QString WithFullStop(const QString &Text);

// The system's words for an errno value, in the user's language.
QString SystemErrorWords(int Errno);

// Milliseconds as German seconds: 500 is "0,5", 10000 is "10".
QString SecondsText(int Ms);
