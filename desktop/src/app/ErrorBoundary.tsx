import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";

import { toFatalInfo, type FatalInfo } from "./fatal";
import { FatalPanel } from "./FatalPanel";

export interface ErrorBoundaryProps {
  readonly children: ReactNode;
  readonly onFatal: (info: FatalInfo) => void;
}

interface ErrorBoundaryState {
  readonly fatal: FatalInfo | null;
  /** Keys the guarded tree, so a retry builds it afresh. */
  readonly attempt: number;
}

/**
 * Replaces the whole tree below it with the fatal panel when something there
 * fails to render. Errors thrown in event handlers and promises never get here.
 */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { fatal: null, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<ErrorBoundaryState> {
    return { fatal: toFatalInfo(error) };
  }

  override componentDidCatch(error: unknown, _info: ErrorInfo): void {
    this.props.onFatal(this.state.fatal ?? toFatalInfo(error));
  }

  private readonly retry = (): void => {
    this.setState((state) => ({ fatal: null, attempt: state.attempt + 1 }));
  };

  override render(): ReactNode {
    if (this.state.fatal !== null) {
      return <FatalPanel info={this.state.fatal} onRetry={this.retry} />;
    }
    return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
  }
}
