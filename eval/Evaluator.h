#ifndef EVAL_EVALUATOR_H
#define EVAL_EVALUATOR_H

#include <eval/System.h>
#include <mathparser/Export.h>
#include <mathparser/ExpressionValue.h>

#include <memory>

namespace MathParser {
class MathParserNode;
class MathParserEvaluator;
class MathParserValidator;
} // namespace MathParser

namespace Eval {

// The host facade: hand over a formula text, learn its names in mConstants, set
// their numbers, and evaluate as often as wanted. Hosts derive from it to reach
// the protected members.
//
// Texts cross one 16-bit character to one byte (its low 8 bits); a character
// whose low byte is zero ends the formula there. Texts of 500 characters or
// more are converted whole into a buffer of their own size, so no formula is
// refused for its length.
//
// Not thread-safe. GetConstants uses the reader, whose state is process-wide:
// no two GetConstants calls may run at once on any Evaluator objects, so a
// multi-threaded host serialises them (one mutex around every GetConstants).
// Evaluate touches only its own object; one caller at a time per object.
class MATHPARSER_API Evaluator : public System::Object, public System::IDisposable {
public:
    Evaluator() noexcept;
    // Releases the tree, as Dispose() would, when the host never called it.
    ~Evaluator() override;
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // Releases the tree; calling it again does nothing.
    void Dispose() final;

protected:
    using Constants = System::Collections::Generic::Dictionary<System::String, double>;

    // Reads a formula. True when it is one: mConstants is then a new dictionary of
    // its names in descending byte order, keeping the host's number for every name
    // the previous dictionary held and 0 for the others. False when the text is
    // no formula: the tree is gone, mConstants stays. Raises System::Exception for
    // a null text or one longer than MathParser::MaxTextLength characters (up to
    // its first character with a zero low byte), before anything changes.
    bool GetConstants(const System::String& value);

    // The formula's value for the numbers in mConstants (a missing name reads 0).
    // Raises System::Exception "Evaluation error." on a zero divisor or a zero
    // base, and System::Exception with another message when there is no tree
    // (before any successful GetConstants, or after a failed one or Dispose).
    double Evaluate();

    // true: release the tree; false: base finalisation only.
    virtual void Dispose(bool disposing);

    // The current formula's names and numbers; null until the first successful
    // GetConstants.
    std::shared_ptr<Constants> mConstants;

private:
    struct Binding;

    void releaseTree() noexcept;
    MathParser::ExpressionValue evaluateWalked();
    MathParser::ExpressionValue evaluateBound();

    MathParser::MathParserNode* mNode;
    MathParser::MathParserEvaluator* mEvaluator;
    MathParser::MathParserValidator* mValidator;
    // The current tree compiled, and which entry of mConstants gives each of
    // its numbers; made once the tree has been evaluated a few times.
    std::unique_ptr<Binding> mBinding;
    unsigned mWalks = 0; // evaluations of the current tree by the walker
};

} // namespace Eval

#endif
