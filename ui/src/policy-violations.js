// Demo and test builds only (their page build sets VITE_STARTUP_PROBE, the flag of the page's test hooks):
// every load or run that the document's Content-Security-Policy refuses is kept, as its directive and
// the refused address, in window.__LAUNCHER_POLICY_VIOLATIONS__ for the whole-program tests to read. The
// web view writes each refusal to its console in every build.
export function recordPolicyViolations() {
  if (import.meta.env.VITE_STARTUP_PROBE !== '1') return
  const violations = (window.__LAUNCHER_POLICY_VIOLATIONS__ = [])
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.effectiveDirective} ${event.blockedURI}`)
  })
}
