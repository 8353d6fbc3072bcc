// The notice at the bottom right of the window that offers a newer release: "Update" where this copy
// may replace itself, otherwise (or once an install failed) a link to the download page.
import { useRef, useState } from "react";
import { openUrl } from "../bridge/client";
import { Tooltip } from "../primitives";
import { DOWNLOAD_PAGE, installUpdate, type AvailableUpdate } from "./updateService";
import "./updates.css";

export type UpdateNoticeState = "offered" | "installing" | "failed";

const HOW_TO_UPDATE_TIP =
  "Brisel was installed by your package manager, which owns these files — update it there. This link is for if you would rather have the standalone build.";

export function UpdateNotice({
  available,
  onDismiss,
  install = installUpdate,
}: {
  available: AvailableUpdate;
  onDismiss: () => void;
  // For tests; the shell's install and restart otherwise.
  install?: typeof installUpdate;
}) {
  const [state, setState] = useState<UpdateNoticeState>("offered");
  // A second click that lands before the disabled button is drawn starts nothing either.
  const started = useRef(false);
  const { update } = available;

  const startInstall = () => {
    if (!update || started.current) return;
    started.current = true;
    setState("installing");
    install(update).catch(() => {
      started.current = false;
      setState("failed");
    });
  };

  return (
    <div className="update-notice" role="status" aria-live="polite">
      <div className="update-text">
        <strong>Brisel {available.version} is available</strong>
        {state === "failed" && <span className="update-problem">That did not install. Download it instead.</span>}
      </div>
      {update && state !== "failed" ? (
        <button
          type="button"
          className="button button-primary button-small"
          disabled={state === "installing"}
          onClick={startInstall}
        >
          {state === "installing" ? "Updating…" : "Update"}
        </button>
      ) : (
        <Tooltip label={HOW_TO_UPDATE_TIP}>
          <button type="button" className="button button-small" onClick={() => void openUrl(DOWNLOAD_PAGE).catch(() => {})}>
            How to update
          </button>
        </Tooltip>
      )}
      <button type="button" className="update-later" onClick={onDismiss}>
        Later
      </button>
    </div>
  );
}
