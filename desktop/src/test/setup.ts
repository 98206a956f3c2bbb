// A wait for what a test expects is a fault detector: on a loaded machine a
// render may take many times longer than at a desk, so it waits as long as
// the test itself may (a wait for what never comes still fails).
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
