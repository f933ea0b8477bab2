import { useEffect, useState } from "react";
import { api } from "../api/client";

/** The service's download address of a stored file, once it answers; null before, on failure or without an id. */
export function useDownloadUrl(fileId: string | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!fileId) return;
    let live = true;
    api
      .getDownloadUrl(fileId)
      .then((reply: any) => {
        const found = reply?.download_url;
        if (live && typeof found === "string" && found) setUrl(found);
      })
      .catch(() => {
        // the caller keeps its placeholder
      });
    return () => {
      live = false;
    };
  }, [fileId]);
  return url;
}
