// Public pages of the service's web site.

export const SITE_URL = "https://nembrook.app";

export const SITE_PAGES = {
  documentation: `${SITE_URL}/docs`,
  status: `${SITE_URL}/status`,
  privacy: `${SITE_URL}/privacy`,
  terms: `${SITE_URL}/terms`,
  releaseNotes: `${SITE_URL}/changelog`,
  /** Where the user manages and re-verifies the account's devices. */
  devices: `${SITE_URL}/account/devices`,
} as const;
