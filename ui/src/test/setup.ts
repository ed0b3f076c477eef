import { configure } from "@testing-library/react";

// waitFor and the find queries wait for a condition, not a time: on a machine
// busy with builds a render can take seconds, so they wait long before failing.
configure({ asyncUtilTimeout: 20000 });
