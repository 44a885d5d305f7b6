// The facade's scenarios (EvaluatorTests.cs, which Mono runs too) on CoreCLR.

using Xunit;

public class FacadeTests
{
    [Fact]
    public void EveryScenarioHolds()
    {
        var failures = EvaluatorTests.Run();
        Assert.True(failures.Count == 0, string.Join("\n", failures));
    }
}
