// Carries the precompiled headers that every test program reuses: the test
// framework and the test bench are the bulk of each test's compile time.
